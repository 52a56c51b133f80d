#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/result.h"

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
Settings load_settings(const AppHandle& app);
Status save_settings(const AppHandle& app, const Settings& settings);

// The session token; none when absent, empty or unreadable.
std::optional<std::string> load_token(const AppHandle& app);
Status save_token(const AppHandle& app, std::string_view token);
Status clear_token(const AppHandle& app);

}  // namespace orlune::settings
