#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_handle.h"
#include "tray/dictation_state.h"

namespace orlune::app {

// The tray draws the state and sits below this layer, so the enum lives there.
using tray::DictationState;
using tray::state_name;

// The payload of the event "status": {"state":...,"message":...}, members in that order.
nlohmann::ordered_json status_payload(DictationState state, std::string_view message);

// The one way to report dictation state: the tray first, then the event "status" to the page.
// Callable from any thread; never fails.
void emit_status(const AppHandle& app, DictationState state, std::string_view message);

// The payload of the newest "status" sent (the start-up idle line before any): what a page
// that starts later shows. Any thread.
nlohmann::ordered_json current_status(const AppHandle& app);

// Whether anything in progress needs the window's page: a recording, a transcription, a
// sign-in awaiting its answer or a held sign-in link awaiting the user's word. The shell keeps
// the page of a hidden window while it does. Any thread.
bool page_needed(const AppHandle& app);

}  // namespace orlune::app
