#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orlune::shell {

// Events to the page: a name and a JSON payload text. Callable from any thread; delivery
// happens on the UI thread. Failures are swallowed, as nothing may depend on delivery.
struct Events {
  std::function<void(std::string_view name, std::string payload_json)> emit;
};

}  // namespace orlune::shell
