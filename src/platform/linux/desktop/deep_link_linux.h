#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/deep_links.h"

namespace orlune::platform::linux {

// The desktop entry that makes this program the handler of the application's scheme.
inline constexpr std::string_view kSchemeHandlerFile = "orlune-handler.desktop";

// The deep-link service of this process. `launch_args` are the command-line arguments of
// the launch that started it (without the program name).
std::unique_ptr<shell::DeepLinkService> make_deep_link_service(
    std::vector<std::string> launch_args);

// Hands a later launch's arguments, as given, to the listeners (the application picks the
// links among them). Nothing happens when there are none. UI thread.
void announce_deep_links(std::span<const std::string> args);

// Writes the scheme's desktop entry for `executable` under `data_home`/applications and makes
// it the default handler (xdg-mime). Also run by register_all with this process's values.
Status register_scheme_handler(const std::filesystem::path& executable,
                               const std::filesystem::path& data_home);

// A bundle's desktop integration (app::integrate_bundle) with the desktop's caches refreshed
// and its entry made the scheme's default handler when something changed.
Status integrate_bundle_desktop(const std::filesystem::path& bundle,
                                const std::filesystem::path& data_home,
                                const std::filesystem::path& record);

// Undoes integrate_bundle_desktop: removes what `record` lists, takes the entry back as the
// scheme's default handler and refreshes the desktop's cache. Nothing recorded is no error.
Status remove_bundle_desktop(const std::filesystem::path& data_home,
                             const std::filesystem::path& record);

// Where the program's data folder keeps the list of what the bundle's integration wrote.
std::filesystem::path desktop_integration_record();

// The Exec value that runs `executable` with the link: quoted per the Desktop Entry rules.
std::string desktop_exec_line(const std::string& executable);

}  // namespace orlune::platform::linux
