#pragma once

#include <functional>
#include <string_view>

namespace orlune::shell {

// Window requests by label. UI thread only. Requests on a missing window do nothing.
struct Windows {
  std::function<bool(std::string_view label)> exists;
  std::function<void(std::string_view label)> show;
  std::function<void(std::string_view label)> set_focus;
};

// Ending and restarting the application.
struct AppControl {
  std::function<void(int status)> exit;  // asks the event loop to end with this status
  std::function<void()> restart;
};

}  // namespace orlune::shell
