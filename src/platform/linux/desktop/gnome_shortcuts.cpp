/*
 * Adds and removes this program's keyboard shortcuts in GNOME's settings, which hold one settings
 * object per shortcut and a list of the paths where those objects live. Adding and removing both
 * look up the schemas, read the list, change the entries and write the whole list back last. The
 * path prefix is the only mark that tells the program's entries from the user's, so removal needs
 * no record of what was added.
 */
#include "platform/linux/desktop/gnome_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "platform/linux/protocol/portal_shortcuts.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kListSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntrySchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
constexpr std::string_view kEntryFolder =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
constexpr std::string_view kOwnPrefix = "orlune-";

using GSettingsSchemaPtr = CHandle<GSettingsSchema, g_settings_schema_unref>;

struct Schemas {
  GSettingsSchemaPtr list;
  GSettingsSchemaPtr entry;
};

// GLib aborts the process when a settings object is created by name for a missing schema, so both
// are looked up here and an absence becomes an ordinary error.
Result<Schemas> lookup_schemas() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
  Schemas found;
  if (source) {
    // TRUE also searches the parent sources, where system-wide schemas may be.
    found.list.reset(g_settings_schema_source_lookup(source, kListSchema, TRUE));
    found.entry.reset(g_settings_schema_source_lookup(source, kEntrySchema, TRUE));
  }
  // Without a source both handles stay empty, and the order of the tests keeps a null schema from
  // the key check.
  if (!found.list || !found.entry || !g_settings_schema_has_key(found.list.get(), kListKey))
    return std::unexpected(std::string("GNOME's custom shortcut settings are not installed (") +
                           kListSchema + ")");
  return found;
}

// The id "toggle" gives the folder followed by "orlune-toggle/"; GSettings requires the closing
// slash. The same id gives the same path, so adding it again overwrites the entry.
std::string entry_path(std::string_view id) {
  return std::string(kEntryFolder) + std::string(kOwnPrefix) + std::string(id) + "/";
}

bool is_own(std::string_view path) {
  return path.starts_with(std::string(kEntryFolder) + std::string(kOwnPrefix));
}

std::vector<std::string> read_list(GSettings* settings) {
  GStrvPtr paths(g_settings_get_strv(settings, kListKey));
  std::vector<std::string> out;
  for (gchar** p = paths.get(); p && *p; ++p) out.emplace_back(*p);
  return out;
}

Status write_list(GSettings* settings, const std::vector<std::string>& paths) {
  // These pointers borrow from `paths`; the null ends the array, and no paths at all makes an
  // empty list.
  std::vector<const gchar*> strv;
  for (const auto& path : paths) strv.push_back(path.c_str());
  strv.push_back(nullptr);
  if (!g_settings_set_strv(settings, kListKey, strv.data()))
    return std::unexpected(std::string("GNOME's custom shortcut list cannot be written"));
  // Writes reach the backend asynchronously. This waits for them, the entries' values included, so
  // they are not lost if the process ends soon after.
  g_settings_sync();
  return {};
}

// The entry schema is relocatable and has no path of its own, so each object needs one here.
GObjectPtr<GSettings> entry_settings(const Schemas& schemas, const std::string& path) {
  return GObjectPtr<GSettings>(g_settings_new_full(schemas.entry.get(), nullptr, path.c_str()));
}

}  // namespace

bool is_gnome_desktop(const char* current_desktop) {
  if (!current_desktop) return false;
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    // For "ubuntu:GNOME" the first pass compares "ubuntu" and drops 7 characters; the second finds
    // no colon and compares the remainder, "GNOME". Only a whole name matches.
    auto end = rest.find(':');
    if (rest.substr(0, end) == "GNOME") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool GnomeCustomShortcuts::gnome() const {
  return is_gnome_desktop(std::getenv("XDG_CURRENT_DESKTOP"));
}

Status GnomeCustomShortcuts::add_custom_shortcuts(
    std::span<const shell::CustomShortcut> shortcuts) {
  auto schemas = lookup_schemas();
  if (!schemas) return std::unexpected(schemas.error());
  // Every binding is checked before anything is written: all three, or none.
  std::vector<std::string> bindings;
  for (const auto& shortcut : shortcuts) {
    auto binding = protocol::gtk_accelerator(shortcut.hotkey);
    if (!binding) return std::unexpected(binding.error());
    bindings.push_back(*binding);
  }
  GObjectPtr<GSettings> list(g_settings_new_full(schemas->list.get(), nullptr, nullptr));
  std::vector<std::string> paths = read_list(list.get());
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const std::string path = entry_path(shortcuts[i].id);
    auto entry = entry_settings(*schemas, path);
    g_settings_set_string(entry.get(), "name", std::string(shortcuts[i].name).c_str());
    g_settings_set_string(entry.get(), "command", shortcuts[i].command.c_str());
    g_settings_set_string(entry.get(), "binding", bindings[i].c_str());
    // A path already listed keeps its place, so repeated adding makes no duplicates.
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(path);
  }
  return write_list(list.get(), paths);
}

Status GnomeCustomShortcuts::remove_custom_shortcuts() {
  auto schemas = lookup_schemas();
  if (!schemas) return std::unexpected(schemas.error());
  GObjectPtr<GSettings> list(g_settings_new_full(schemas->list.get(), nullptr, nullptr));
  std::vector<std::string> paths = read_list(list.get());
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    if (!is_own(path)) {
      kept.push_back(path);
      continue;
    }
    // Back to the schema's defaults, so nothing of the entry stays in the user's settings.
    auto entry = entry_settings(*schemas, path);
    for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
  }
  // The user's paths keep their order. With none of the program's entries listed, the same list is
  // written back and that is no error.
  return write_list(list.get(), kept);
}

}  // namespace orlune::platform::linux
