#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/services.h"

namespace orlune::settings {

// The user's choices beyond the six-member settings record, read and written by their own
// commands and kept as further top-level members of settings.json. A member is added to the
// record and to the one table in preferences.cpp; everything else follows from that table.
struct Preferences {
  bool autostart = false;  // start hidden with the desktop session
  std::string microphone;  // the sound server's stable source name; "" = the system's default
  std::string recordingMode = "toggle";  // "toggle": press to start and stop; "hold": hold to talk
  // The paste's keys: "auto" (Control+Shift+V into a terminal, else Control+V), "ctrl-v",
  // "ctrl-shift-v" or "shift-insert".
  std::string pasteMethod = "auto";
  // After an automatic paste, put back what the clipboard held before.
  bool restoreClipboard = false;
  bool sounds = true;  // a short sound at record start, stop and error
  // Keep the recent transcripts on this machine (settings/history.h); off deletes them.
  bool history = true;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// Never fails: a missing or mistyped member, or a text that is none of its member's values,
// keeps its default, so files written before a
// member existed load as the program behaved then.
Preferences load_preferences(const shell::Services& app);
// Writes the members beside the settings; the store keeps every other member it holds.
Status save_preferences(const shell::Services& app, const Preferences& preferences);

// The record as the page receives it, members in the table's order.
nlohmann::ordered_json preferences_to_json(const Preferences& preferences);

// The page's record: every member required with its JSON type, other members ignored, errors
// worded as the settings' ("missing field `autostart`", "invalid type for field `autostart`:
// expected a boolean, got string"). A member that takes one of a few values refuses any other
// ("invalid value for field `recordingMode`: expected one of \"toggle\", \"hold\", got
// \"push\""); read from the file, such a value keeps the default instead.
Result<Preferences> preferences_from_json(const nlohmann::json& value);

// The same from JSON text, which also refuses a member given twice ("duplicate field
// `autostart`").
Result<Preferences> preferences_from_json_text(std::string_view text);

}  // namespace orlune::settings
