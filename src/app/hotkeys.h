#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "shell/hotkeys.h"

namespace orlune::app {

// Starts the hotkey listener, which lives as long as the process, then registers the record,
// show and cancel hotkeys from the settings and feeds their presses to it. The listener runs
// even when the desktop has no hotkey service for us: the command line still reaches it.
// Returns once the settings are read: the registration, which may wait for the user's answer
// to a dialog of the desktop, runs on a thread of its own. Problems go to standard error, and
// where the hotkeys stand to the page (hotkey_status and the event below).
void init_global_hotkeys(const AppHandle& app);

// Sent with hotkey_status's answer whenever the registration learns more: the route once the
// service is made, the hotkeys' standing once the desktop has answered.
inline constexpr std::string_view kHotkeyStatusEvent = "hotkey-status";

// Where the hotkeys stand, as the page reads it (hotkey_report_json).
nlohmann::ordered_json hotkey_status(const AppHandle& app);

// Adds the three commands of the command line to the desktop's custom shortcuts, on the
// record and cancel hotkeys of the settings and on Ctrl+Alt+S for show; and takes them away.
Status add_desktop_shortcuts(const AppHandle& app);
Status remove_desktop_shortcuts(const AppHandle& app);

// The ids an event is compared with, in the order they are tested.
struct HotkeyIds {
  std::uint32_t show = 0;
  std::uint32_t cancel = 0;
  std::uint32_t record = 0;
};

// What one event asks for: only presses act, and the first id that matches decides, so a
// combination shared by two hotkeys does the first one's action.
std::optional<HotkeyAction> hotkey_action(const HotkeyIds& ids, shell::HotkeyEvent event);

// How the record hotkey records: press to start and press again to stop, or hold to talk.
enum class RecordMode { Toggle, Hold };
RecordMode record_mode(std::string_view preference);  // "hold", else toggle

// A press of the record key in hold mode shorter than this is a tap: the recording it started
// goes on until the next press, as in toggle mode, rather than ending before the user spoke.
inline constexpr std::chrono::milliseconds kShortTap{300};

// What the hotkey reader remembers of the record key between its press and its release.
struct RecordKey {
  bool down = false;                   // pressed and not yet released
  bool started = false;                // that press started a recording
  std::chrono::milliseconds since{0};  // when it went down, on its events' clock
};

// What an event of the record key asks for. A press acts as in toggle mode (start, or stop the
// running recording). In hold mode, a press while the key is down (auto-repeat, a desktop that
// repeats its activation) is nothing, and the release of a press that started the recording
// ends it once the key was held for kShortTap. `recording` is the flag as the event arrives,
// `at` the time of the event (HotkeyEvent::time_ms, or when it was read where the desktop does
// not say).
std::optional<HotkeyAction> record_key_action(RecordKey& key, RecordMode mode, bool pressed,
                                              bool recording, std::chrono::milliseconds at);

// What the listener does with one action, decided from the recording flag alone. A record
// during a recording runs the whole dictation on the calling thread.
void run_hotkey_action(const AppHandle& app, HotkeyAction action);

// Hands `action` to the hotkey listener, which runs it after whatever came before it, exactly
// as a press of its hotkey. Any thread; returns at once.
void request_hotkey_action(const AppHandle& app, HotkeyAction action);

}  // namespace orlune::app
