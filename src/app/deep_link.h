#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "shell/deep_links.h"

namespace orlune {

// The application's own URL scheme; the service sends sign-in results to links on it.
inline constexpr std::string_view kUrlScheme = "orlune";

// The value of the first "name=" piece of the link's query, percent-decoded byte by byte
// ("+" stays a plus sign, malformed escapes stay as written) and read as UTF-8 with invalid
// sequences replaced by U+FFFD. Nothing when the link has no such piece.
std::optional<std::string> param_from_deep_link(std::string_view url, std::string_view name);

// Handles sign-in links in order: "token" is stored and announced with "auth", otherwise
// "error" is announced with "auth-error"; either shows the main window. UI thread.
void handle_deep_link(const AppHandle& app, const std::vector<std::string>& urls);

// The links a later launch handed over, normalised; nothing when one of them is not a URL.
std::optional<std::vector<std::string>> normalized_links(const std::vector<std::string>& texts);

// The command-line arguments that are links on the application's scheme, normalised.
std::vector<std::string> scheme_links(std::span<const std::string> args);

// Start-up wiring: registers the scheme (a failure is reported on stderr and start-up goes
// on), hands the links of later launches to handle_deep_link, then handles the launch links.
// UI thread.
void wire_deep_links(const AppHandle& app, shell::DeepLinkService& links);

}  // namespace orlune
