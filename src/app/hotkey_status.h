#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/hotkeys.h"

namespace orlune::app {

// Where one global hotkey stands with the desktop. Pending until the registration answers,
// which on a desktop that asks the user (GNOME's shortcut dialog) may take a while.
enum class HotkeyStanding { Pending, Bound, Failed };

struct HotkeyState {
  std::string name;         // "record", "cancel", "show"
  std::string accelerator;  // as the settings hold it ("F9"), "Ctrl+Alt+S" for show
  HotkeyStanding standing = HotkeyStanding::Pending;
  std::string error = {};  // why it failed
  friend bool operator==(const HotkeyState&, const HotkeyState&) = default;
};

// What the registration has found out so far: the route once the service is made, the
// hotkeys' standing once the desktop has answered.
struct HotkeyReport {
  std::optional<shell::ShortcutRoute> route = {};
  std::vector<HotkeyState> hotkeys = {};  // record, cancel, show; empty before start-up reads them
  bool answered = false;
};

// Written by the registration's thread, read by the commands.
struct HotkeyStatus {
  std::mutex mutex;  // guards report
  HotkeyReport report;

  HotkeyReport read() {
    std::lock_guard lock(mutex);
    return report;
  }
};

// The page's view of a report: the hotkeys' standing, how the desktop takes shortcuts, and
// where it takes none, the command lines to bind in its own keyboard settings. `program` is
// the absolute path that starts this program; `gnome` whether the session is GNOME's.
nlohmann::ordered_json hotkey_report_json(const HotkeyReport& report, bool gnome,
                                          const std::string& program);

}  // namespace orlune::app
