#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::app {

// The desktop entry's file name: the menu's, the autostart's and the bundle's own.
inline constexpr std::string_view kDesktopEntryFile = "app.orlune.desktop";

// The program of an Exec line, quoted only when it has to be (some launchers, xdg-open's
// generic one among them, cannot run a quoted program), with the file format's escapes.
std::string desktop_exec_program(const std::string& executable);

// What the first start of a bundle writes into the user's data folder ($XDG_DATA_HOME), so
// that the program is in the menu and the scheme's links reach it: the bundle's desktop entry
// running the bundle's own program by its absolute path, and its icons. `record` (in the
// program's data folder) lists every file written, for remove_desktop_integration. A later
// start rewrites only what differs, so a bundle that moved repairs its entry. True when a file
// changed, i.e. the desktop's caches and the scheme's default handler need a refresh.
Result<bool> integrate_bundle(const std::filesystem::path& bundle,
                              const std::filesystem::path& data_home,
                              const std::filesystem::path& record);

// Removes exactly the files `record` lists, then the record. Nothing to remove is no error.
Status remove_desktop_integration(const std::filesystem::path& record);

// $XDG_CONFIG_HOME/autostart/app.orlune.desktop
std::filesystem::path autostart_entry(const std::filesystem::path& config_home);

// Writes the autostart entry (the program started hidden in the tray, from `executable`) when
// `enabled`, removes it otherwise. Writing an unchanged entry touches nothing.
Status apply_autostart(bool enabled, const std::filesystem::path& config_home,
                       const std::filesystem::path& executable);

}  // namespace orlune::app
