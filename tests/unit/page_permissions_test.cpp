#include <gtest/gtest.h>

#include "page/manifest.h"
#include "page/permissions.h"

namespace orlune::page {
namespace {

using nlohmann::json;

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
      EXPECT_TRUE(decision) << c.op << " " << c.args.dump() << ": " << decision.error();
    } else {
      ASSERT_FALSE(decision) << c.op << " " << c.args.dump();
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
