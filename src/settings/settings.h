#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/services.h"

namespace orlune::settings {

struct Settings {
  std::string hotkey;
  std::string cancelHotkey;
  std::string language;
  bool autoPaste = true;
  std::string apiBaseUrl;
  std::string initialPrompt;

  static Settings defaults();
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Never fails: every missing or mistyped key falls back to its default.
Settings load_settings(const shell::Services& app);
Status save_settings(const shell::Services& app, const Settings& settings);

// The session token; none when absent, empty or unreadable.
std::optional<std::string> load_token(const shell::Services& app);
Status save_token(const shell::Services& app, std::string_view token);
Status clear_token(const shell::Services& app);

}  // namespace orlune::settings
