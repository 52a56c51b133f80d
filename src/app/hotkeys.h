#pragma once

#include <cstdint>

#include "app/app_handle.h"
#include "shell/hotkeys.h"

namespace orlune::app {

// Registers the record, show and cancel hotkeys from the settings and starts the listener
// thread, which lives as long as the process. Problems go to standard error only.
void init_global_hotkeys(const AppHandle& app);

// The ids the listener compares an event with, in the order it tests them.
struct HotkeyIds {
  std::uint32_t show = 0;
  std::uint32_t cancel = 0;
  std::uint32_t record = 0;
};

// What the listener does with one event, decided from the recording flag alone. A record
// press during a recording runs the whole dictation on the calling thread.
void handle_hotkey_event(const AppHandle& app, const HotkeyIds& ids, shell::HotkeyEvent event);

}  // namespace orlune::app
