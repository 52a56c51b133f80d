/*
 * Compares the main window's permission list in the application manifest with two other lists, the
 * operations the shell registers and the operations the product defines, then runs sample calls
 * through the permission check. Two helpers build sets of dotted names such as app.version, and a
 * third counts the granted entries that admit one name, so the consistency test can demand exactly
 * one. The decision test passes window, operation and arguments to check_operation and looks for a
 * fragment of the expected refusal. The last test covers the wildcard matcher by itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "page/manifest.h"
#include "page/page_bridge.h"
#include "page/permissions.h"
#include "support/fake_privileged.h"
#include "support/fake_shell.h"
#include "update/updater.h"

namespace orlune::page {
namespace {

using nlohmann::json;

// The main window's grants as the product defines them, group by group, whether this shell
// implements them or not; "*" stands for every operation of the group.
struct DefinedGroup {
  std::string_view group;
  std::string_view operations;  // separated by spaces
};
// A row expands to its group joined to each word by a dot, so resources with close gives
// resources.close. The star is treated as a word like the others and becomes menu.*, the spelling
// the lookup in the first test asks for.
constexpr DefinedGroup kDefinedGrants[] = {
    {"app",
     "version name shell_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu", "*"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray", "*"},
    {"webview", "get_all position size toggle_devtools"},
    {"window",
     "available_monitors current_monitor primary_monitor monitor_from_point cursor_position "
     "inner_position outer_position inner_size outer_size scale_factor title theme is_visible "
     "is_focused is_minimized is_maximized is_fullscreen is_decorated is_resizable is_closable "
     "is_maximizable is_minimizable is_enabled is_always_on_top activity_name scene_identifier "
     "toggle_maximize show hide set_focus close"},
    {"deep_link", "get_current"},
    {"opener", "open_url reveal_item_in_dir"},
    {"process", "restart"},
    {"store", "*"},
    {"updater", "check download install download_and_install installation"},
};

std::set<std::string> defined_grants() {
  std::set<std::string> names;
  for (const DefinedGroup& g : kDefinedGrants) {
    std::istringstream words{std::string(g.operations)};
    // Words are split on blanks, so the space that ends a literal in the table matters where the
    // text goes on in the next literal. Without it remove_listener and supports_multiple_windows
    // would fuse into one unknown name.
    for (std::string op; words >> op;) names.insert(std::string(g.group) + "." + op);
  }
  return names;
}

// Every shell operation the page can reach in this build: the bridge's own and the updater's,
// as the application puts them together.
std::set<std::string> implemented_operations() {
  test::FakeShell fake;
  Operations ops =
      builtin_operations(app_manifest(), std::make_shared<EventListeners>(), fake.services());
  // The operations are built for their names and none is run, so the executable, the staging
  // directory and the HTTP client can stay empty.
  ops.merge(update::updater_operations(update::UpdaterSetup{
      .config = app_manifest().updater,
      .current_version = std::string(app_manifest().version),
      .executable = {},
      .fallback_staging = {},
      .http = {},
      .events = fake.services().events,
      .privileged = make_ref<test::RecordingPrivilegedRunner>(),
  }));
  // The names are copied into strings, so the result outlives the fake shell and the operations
  // built on its services.
  std::set<std::string> names;
  for (const auto& [name, op] : ops) names.insert(name);
  return names;
}

// The entries of the grant list that let `operation` through: its own and its group's "*".
std::size_t grants_of(const PermissionSet& permissions, std::string_view operation) {
  // For app.version the dot is at 3, which gives app.*. Without a dot find returns npos, substr
  // takes the whole name, and version gives version.*. An entry such as menu.* gives itself, and
  // the or in the condition below still counts it once.
  const std::string group = std::string(operation.substr(0, operation.find('.'))) + ".*";
  std::size_t count = 0;
  for (std::string_view entry : permissions.granted)
    if (entry == operation || entry == group) ++count;
  return count;
}

TEST(Permissions, GrantsMatchWhatTheShellImplementsAndTheProductDefines) {
  const PermissionSet& perms = app_manifest().permissions;
  const std::set<std::string> implemented = implemented_operations();
  const std::set<std::string> defined = defined_grants();
  // An empty set would let the loop below pass without checking anything.
  ASSERT_FALSE(implemented.empty());
  // A count of 0 is an operation that exists but that the page cannot call. A count of 2 is an
  // overlap, where removing one entry would leave the operation granted through the other.
  for (const std::string& op : implemented)
    EXPECT_EQ(grants_of(perms, op), 1u) << op << " must be granted by exactly one entry";

  std::set<std::string_view> seen;
  for (std::string_view entry : perms.granted) {
    EXPECT_TRUE(seen.insert(entry).second) << entry << " is granted twice";
    const std::string name(entry);
    // An entry may name something the shell lacks as long as the product defines it. The exact
    // lookup also finds a literal menu.*, and the last lookup admits menu.popup because its group
    // is defined with a star.
    EXPECT_TRUE(implemented.contains(name) || defined.contains(name) ||
                defined.contains(name.substr(0, name.find('.')) + ".*"))
        << entry << " is granted but neither implemented nor defined for the main window";
    // An overlap is found from its narrow side: menu.popup listed beside menu.* counts 2, while
    // menu.* itself would count 1 and show nothing.
    if (!entry.ends_with(".*")) {
      EXPECT_EQ(grants_of(perms, entry), 1u) << entry << " is granted by more than one entry";
    }
  }
  // A scope narrows an operation that is already granted, so its operation must be admitted by
  // exactly one entry.
  for (const OperationScope& scope : perms.scopes)
    EXPECT_EQ(grants_of(perms, scope.operation), 1u)
        << scope.operation << " is scoped but not granted";
}

// Only the decision is tested and no operation is run. The refusals cover a window without
// permissions, an operation without a grant, a URL outside the scope, and a url argument that is
// absent or null.
TEST(Permissions, MainWindowDecisions) {
  const PermissionSet& perms = app_manifest().permissions;
  struct Case {
    const char* window;
    const char* op;
    json args;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"main", "app.version", json::object(), nullptr},
      {"main", "event.listen", {{"event", "status"}}, nullptr},
      {"main", "event.unlisten", {{"event", "status"}, {"id", 1}}, nullptr},
      {"main", "process.restart", json::object(), nullptr},
      {"main", "updater.check", json::object(), nullptr},
      {"main", "updater.download_and_install", {{"channel", "k3x-1"}}, nullptr},
      {"main", "updater.installation", json::object(), nullptr},
      {"main", "menu.popup", json::object(), nullptr},  // the whole group is granted
      {"main", "store.save", json::object(), nullptr},
      {"main", "opener.open_url", {{"url", "https://pay.example/qr?id=1"}}, nullptr},
      {"main", "opener.open_url", {{"url", "http://example.com"}}, nullptr},
      {"main", "opener.open_url", {{"url", "mailto:help@example.com"}}, nullptr},
      {"main", "opener.open_url", {{"url", "tel:+84123"}}, nullptr},
      {"main", "process.exit", json::object(), "process.exit not allowed on window `main`"},
      {"main",
       "opener.open_path",
       {{"path", "/etc"}},
       "opener.open_path not allowed on window `main`"},
      {"main", "window.set_size", json::object(), "window.set_size not allowed on window `main`"},
      {"main", "fs.read", json::object(), "fs.read not allowed on window `main`"},
      {"main", "version", json::object(), "version not allowed on window `main`"},
      {"main",
       "opener.open_url",
       {{"url", "file:///etc/passwd"}},
       "opener.open_url not allowed: `file:///etc/passwd` matches none of the allowed URLs "
       "(mailto:*, tel:*, http://*, https://*)"},
      {"main",
       "opener.open_url",
       {{"url", "javascript:alert(1)"}},
       "opener.open_url not allowed: `javascript:alert(1)` matches none"},
      {"main", "opener.open_url", {{"url", "/home/user/notes.txt"}}, "matches none"},
      {"main", "opener.open_url", json::object(),
       "invalid args `url` for command `opener.open_url`: command opener.open_url missing "
       "required key url"},
      {"main",
       "opener.open_url",
       {{"url", nullptr}},
       "invalid args `url` for command `opener.open_url`"},
      {"settings", "app.version", json::object(),
       "app.version not allowed: window `settings` has no permissions"},
  };
  for (const auto& c : cases) {
    auto decision = check_operation(perms, c.window, c.op, c.args);
    if (!c.refusal) {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a decision that allows the call.
      EXPECT_TRUE(decision) << c.op << " " << c.args.dump() << ": " << decision.error();
    } else {
      // This has to stop the test, because the next line reads error(), which an allowed decision
      // does not hold.
      ASSERT_FALSE(decision) << c.op << " " << c.args.dump();
      // The expected text may sit anywhere in the message. The javascript row ends at "matches
      // none" and leaves the list of patterns to the file row, which spells it out.
      EXPECT_NE(decision.error().find(c.refusal), std::string::npos) << decision.error();
    }
  }
}

TEST(Permissions, PatternMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://a", true},
      {"https://*", "https://", true},
      {"https://*", "http://a", false},
      {"https://*", "xhttps://a", false},
      {"https://*", "HTTPS://a", false},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"mailto:*", "mailto:", true},
      {"tel:*", " tel:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace orlune::page
