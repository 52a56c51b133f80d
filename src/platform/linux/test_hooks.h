#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orlune::platform::linux {

// End-to-end tests and the start-up benchmark watch the program through these; they exist only
// in builds with ORLUNE_TEST_HOOKS and only act when ORLUNE_TEST_ROOT is set. Elsewhere they do
// nothing.

// Appends one line to $ORLUNE_TEST_ROOT/orlune-hooks.log.
void hook_note(std::string_view line);

// The script in $ORLUNE_TEST_ROOT/orlune-inject.js, injected after the page's own. Taken once:
// the file is renamed to orlune-inject.js.used.
std::optional<std::string> hook_script();

// $ORLUNE_TEST_ROOT/orlune-ca.pem when it exists: the only certificates the updater then
// trusts, so that it can reach a test server with a throwaway certificate.
std::optional<std::string> hook_ca_file();

// $ORLUNE_TEST_ROOT/orlune-update-source when it exists: its first line is the one update
// endpoint and its second the public key (base64 of the minisign file) the updater then uses
// instead of the compiled-in ones, so that a test can serve and sign releases of its own.
struct UpdateSource {
  std::string endpoint;
  std::string pubkey;
};
std::optional<UpdateSource> hook_update_source();

// The milliseconds in $ORLUNE_TEST_ROOT/orlune-page-release-ms when it exists: how long a
// hidden window keeps its page, in place of the program's delay.
std::optional<std::chrono::milliseconds> hook_page_release_delay();

// Wall-clock nanoseconds, comparable with `date +%s%N` of the test.
std::string hook_timestamp();

}  // namespace orlune::platform::linux
