/*
 * Lets a test steer and observe the program through files in one folder named by an environment
 * variable. The file hooks look the folder up on each call and give up quietly without it. In
 * builds without the hooks, stubs with the same signatures take their place, so callers need no
 * conditional code.
 */
#include "platform/linux/test_hooks.h"

#ifdef ORLUNE_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace orlune::platform::linux {

#ifdef ORLUNE_TEST_HOOKS

namespace {
const char* test_root() {
  return std::getenv("ORLUNE_TEST_ROOT");
}
}  // namespace

void hook_note(std::string_view line) {
  const char* root = test_root();
  if (!root) return;
  // Opened and closed on each call, so the line has left the stream's buffer when the function
  // returns.
  std::ofstream out(std::string(root) + "/orlune-hooks.log", std::ios::app);
  out << line << '\n';
}

std::optional<std::string> hook_script() {
  const char* root = test_root();
  if (!root) return std::nullopt;
  std::string path = std::string(root) + "/orlune-inject.js";
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  std::rename(path.c_str(), (path + ".used").c_str());  // one launch only, also across restarts
  return text.str();
}

std::optional<std::string> hook_ca_file() {
  const char* root = test_root();
  if (!root) return std::nullopt;
  std::string path = std::string(root) + "/orlune-ca.pem";
  // Only tries to open the file; its contents are not checked.
  if (!std::ifstream(path)) return std::nullopt;
  return path;
}

std::optional<UpdateSource> hook_update_source() {
  const char* root = test_root();
  if (!root) return std::nullopt;
  std::ifstream in(std::string(root) + "/orlune-update-source");
  UpdateSource source;
  // Both lines must be there: a missing file or a single line gives no source at all.
  if (!std::getline(in, source.endpoint) || !std::getline(in, source.pubkey)) return std::nullopt;
  return source;
}

std::optional<std::chrono::milliseconds> hook_page_release_delay() {
  const char* root = test_root();
  if (!root) return std::nullopt;
  std::ifstream in(std::string(root) + "/orlune-page-release-ms");
  long long ms = 0;
  // "250" gives 250 ms and 0 is accepted, while a missing file, text that is not a number or a
  // negative value gives nothing.
  if (!(in >> ms) || ms < 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// Reads the clock whether or not the test folder is set.
std::string hook_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

#else

void hook_note(std::string_view) {}
std::optional<std::string> hook_script() {
  return std::nullopt;
}
std::optional<std::string> hook_ca_file() {
  return std::nullopt;
}
std::optional<UpdateSource> hook_update_source() {
  return std::nullopt;
}
std::optional<std::chrono::milliseconds> hook_page_release_delay() {
  return std::nullopt;
}
// Empty here, so a caller cannot count on a number.
std::string hook_timestamp() {
  return {};
}

#endif

}  // namespace orlune::platform::linux
