#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace orlune::shell {

// Events to the page: a name and a JSON payload, whose members reach the page in the order
// they were written. Callable from any thread; delivery happens on the UI thread. Nothing
// may depend on delivery, so there is no failure to report.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view name, nlohmann::ordered_json payload) = 0;
};

}  // namespace orlune::shell
