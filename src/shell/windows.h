#pragma once

#include <string_view>

#include "base/result.h"

namespace orlune::shell {

inline constexpr std::string_view kMainWindow = "main";

// Window requests by label. UI thread only. Requests on a missing window do nothing.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
};

// Shows the main window, then focuses it; nothing when there is no main window. UI thread.
void show_main_window(Windows& windows);

// Ending and restarting the application.
class AppControl {
 public:
  virtual ~AppControl() = default;
  virtual void exit(int status) = 0;  // asks the event loop to end with this status
  virtual void restart() = 0;         // returns only when the restart could not happen
};

// The requests the window-event rule may make of one window. UI thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual std::string_view label() const = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status unminimize() = 0;
  virtual Status hide() = 0;
};

enum class WindowEvent { Resized, Moved, Other };

}  // namespace orlune::shell
