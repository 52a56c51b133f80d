#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "base/result.h"
#include "shell/deep_links.h"

namespace orlune::app {

// The application's own URL scheme; the service sends sign-in results to links on it.
inline constexpr std::string_view kUrlScheme = "orlune";

// The value of the first "name=" piece of the link's query, percent-decoded byte by byte
// ("+" stays a plus sign, malformed escapes stay as written) and read as UTF-8 with invalid
// sequences replaced by U+FFFD. Nothing when the link has no such piece.
std::optional<std::string> param_from_deep_link(std::string_view url, std::string_view name);

// Opens the service's sign-in page at `address` in the browser and starts the sign-in window
// (kSignInWindow), at whose end "auth-ended" tells the page to stop waiting unless an answer
// did. When the browser cannot be opened, the window is left as it was and the opener's
// error returned.
Status open_sign_in(const AppHandle& app, const std::string& address);

// Handles sign-in links in order, each showing the main window when it does anything. A
// "token" that answers a sign-in started with open_login (within kSignInWindow, first token
// only) is stored and announced with "auth"; any other is held, unstored, and the page asked
// with "auth-confirm" (payload null). An "error" is announced with "auth-error" only while a
// sign-in awaits its answer, and dropped otherwise. After an answer, stored or not, and after
// an error, "auth-ended" (payload null) ends the page's wait. UI thread.
void handle_deep_link(const AppHandle& app, const std::vector<std::string>& urls);

// The user's answer to "auth-confirm": accepted, the held token is stored and announced with
// "auth"; declined, it is dropped; either way "auth-ended" follows. Fails when no token is
// held or it cannot be stored (the token is dropped either way: the link can be opened
// again).
Status confirm_held_sign_in(const AppHandle& app, bool accept);

// The texts among what a launch carried that are links on the application's scheme, in their
// normalised form; the rest (options, other URLs, anything not a URL) is ignored. The one
// place links are normalised: the deep-link service hands them over as given.
std::vector<std::string> scheme_links(std::span<const std::string> given);

// Start-up wiring: registers the scheme (a failure is reported on stderr and start-up goes
// on), hands the links of later launches to handle_deep_link, then handles the launch links.
// UI thread.
void wire_deep_links(const AppHandle& app, shell::DeepLinkService& links);

}  // namespace orlune::app
