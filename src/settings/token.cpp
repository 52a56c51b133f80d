#include <filesystem>

#include "settings/settings.h"
#include "settings/stores.h"

namespace orlune::settings {

namespace {

constexpr std::string_view kTokenKey = "session_token";

// Older installations kept the token in "secure.json". It is read as a fallback and cleaned
// after every save or clear, but never created: opening it would make the exit save write it.
bool legacy_file_exists(const shell::Services& app) {
  std::error_code ec;
  return !app.data_dir.empty() && std::filesystem::exists(app.data_dir / kLegacySecureFile, ec);
}

Status drop_legacy_token(const shell::Services& app) {
  if (!legacy_file_exists(app)) return {};
  auto store = open_store(app, kLegacySecureFile);
  if (!store) return std::unexpected(store.error());
  if (!kv::erase(**store, kTokenKey)) return {};
  return kv::save(**store);
}

}  // namespace

std::optional<std::string> load_token(const shell::Services& app) {
  auto stored = app.credentials->read(kTokenKey);
  if (stored && *stored && !(*stored)->empty()) return **stored;
  if (!legacy_file_exists(app)) return std::nullopt;
  auto store = open_store(app, kLegacySecureFile);
  if (!store) return std::nullopt;
  auto value = kv::get(**store, kTokenKey);
  if (!value || !value->is_string()) return std::nullopt;
  auto token = value->get<std::string>();
  if (token.empty()) return std::nullopt;
  return token;
}

Status save_token(const shell::Services& app, std::string_view token) {
  if (auto written = app.credentials->write(kTokenKey, token); !written) return written;
  return drop_legacy_token(app);
}

Status clear_token(const shell::Services& app) {
  if (auto removed = app.credentials->remove(kTokenKey); !removed) return removed;
  return drop_legacy_token(app);
}

}  // namespace orlune::settings
