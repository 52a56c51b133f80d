#pragma once

#include <cstdint>
#include <optional>

#include "app/app_handle.h"
#include "shell/hotkeys.h"

namespace orlune::app {

// Starts the hotkey listener, which lives as long as the process, then registers the record,
// show and cancel hotkeys from the settings and feeds their presses to it. The listener runs
// even when the desktop has no hotkey service for us: the command line still reaches it.
// Problems go to standard error only.
void init_global_hotkeys(const AppHandle& app);

// The ids an event is compared with, in the order they are tested.
struct HotkeyIds {
  std::uint32_t show = 0;
  std::uint32_t cancel = 0;
  std::uint32_t record = 0;
};

// What one event asks for: only presses act, and the first id that matches decides, so a
// combination shared by two hotkeys does the first one's action.
std::optional<HotkeyAction> hotkey_action(const HotkeyIds& ids, shell::HotkeyEvent event);

// What the listener does with one action, decided from the recording flag alone. A record
// during a recording runs the whole dictation on the calling thread.
void run_hotkey_action(const AppHandle& app, HotkeyAction action);

// Hands `action` to the hotkey listener, which runs it after whatever came before it, exactly
// as a press of its hotkey. Any thread; returns at once.
void request_hotkey_action(const AppHandle& app, HotkeyAction action);

}  // namespace orlune::app
