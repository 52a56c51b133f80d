/*
 * Loads and saves the six-member settings record in settings.json, the same store file the
 * preferences use. Loading starts from the defaults and overwrites only what the store holds with
 * the right type, so one bad key doesn't affect the others.
 */
#include "settings/settings.h"

#include "settings/stores.h"

namespace orlune::settings {

namespace {

// Leaves field as it was when the key is missing or not a string, so the caller must fill in the
// default first. An empty string counts as a value and replaces the default.
void load_text(kv::Store& store, std::string_view key, std::string& field) {
  if (auto value = kv::get(store, key); value && value->is_string())
    field = value->get<std::string>();
}

}  // namespace

Settings Settings::defaults() {
  return Settings{
      .hotkey = "F9",
      .cancelHotkey = "F8",
      .language = "auto",
      .autoPaste = true,
      .apiBaseUrl = ORLUNE_API_ORIGIN,
      .initialPrompt = "",
  };
}

Settings load_settings(const shell::Services& app) {
  auto settings = Settings::defaults();
  auto store = open_store(app, kSettingsFile);
  if (!store) return settings;
  auto& s = **store;
  load_text(s, "hotkey", settings.hotkey);
  load_text(s, "cancelHotkey", settings.cancelHotkey);
  load_text(s, "language", settings.language);
  if (auto value = kv::get(s, "autoPaste"); value && value->is_boolean())
    settings.autoPaste = value->get<bool>();
  load_text(s, "apiBaseUrl", settings.apiBaseUrl);
  load_text(s, "initialPrompt", settings.initialPrompt);
  return settings;
}

Status save_settings(const shell::Services& app, const Settings& settings) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return std::unexpected(store.error());
  auto& s = **store;
  // These key names must match the ones load_settings reads; a mismatch would bring the default
  // back on the next load.
  kv::set(s, "hotkey", settings.hotkey);
  kv::set(s, "cancelHotkey", settings.cancelHotkey);
  kv::set(s, "language", settings.language);
  kv::set(s, "autoPaste", settings.autoPaste);
  kv::set(s, "apiBaseUrl", settings.apiBaseUrl);
  kv::set(s, "initialPrompt", settings.initialPrompt);
  return kv::save(s);
}

}  // namespace orlune::settings
