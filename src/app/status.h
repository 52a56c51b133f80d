#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_handle.h"
#include "shell/dictation_state.h"

namespace orlune {

// The payload of the event "status": {"state":...,"message":...}, members in that order.
nlohmann::ordered_json status_payload(DictationState state, std::string_view message);

// The one way to report dictation state: the tray first, then the event "status" to the page.
// Callable from any thread; never fails.
void emit_status(const AppHandle& app, DictationState state, std::string_view message);

}  // namespace orlune
