#pragma once

#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace orlune {

// The payload of the event "status".
struct StatusEvent {
  std::string state;  // "idle", "listening", "transcribing", "error"; others pass unchanged
  std::string message;
};

// {"state":...,"message":...}, members in that order. Invalid UTF-8 becomes U+FFFD.
std::string status_payload(const StatusEvent& event);

// The one way to report dictation state: the tray first, then the event "status" to the page.
// Callable from any thread; never fails.
void emit_status(const AppHandle& app, std::string_view state, std::string_view message);

// Shows the main window, then focuses it; nothing when there is no main window. UI thread.
void show_main_window(const AppHandle& app);
void show_main_window(const shell::Windows& windows);

}  // namespace orlune
