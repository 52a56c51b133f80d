#include "app/status.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "tray/tray.h"

namespace orlune {

std::string status_payload(const StatusEvent& event) {
  nlohmann::ordered_json payload;
  payload["state"] = event.state;
  payload["message"] = event.message;
  // Messages carry error texts from elsewhere; a stray invalid byte must not lose the event.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_status(const AppHandle& app, std::string_view state, std::string_view message) {
  try {
    StatusEvent event{std::string(state), std::string(message)};
    tray::set_status(app, tray::status_from_state(event.state));
    if (app.events.emit) app.events.emit("status", status_payload(event));
  } catch (...) {
  }
}

void show_main_window(const shell::Windows& windows) {
  constexpr std::string_view kMain = "main";
  try {
    if (!windows.exists || !windows.exists(kMain)) return;
  } catch (...) {
    return;
  }
  try {
    if (windows.show) windows.show(kMain);
  } catch (...) {
  }
  try {
    if (windows.set_focus) windows.set_focus(kMain);
  } catch (...) {
  }
}

void show_main_window(const AppHandle& app) {
  show_main_window(app.windows);
}

}  // namespace orlune
