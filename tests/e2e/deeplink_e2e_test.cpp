// services: xvfb wm bus keyring fake-service
// Sign-in by deep link with the real program: the page's sign-in command opens the browser,
// links reach the running program from later launches and through the desktop's handler for
// the scheme, the token lands in the Secret Service and the page hears "auth" / "auth-error".
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/stand_in_browser.h"
#include "support/windows.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string stored_token() {
  return command_output("secret-tool lookup application app.orlune.desktop key session_token");
}

// Injected after the page's own scripts: records the sign-in events the page receives and the
// replies of a few commands, and publishes the record as the window title, which the program's
// test hooks log.
constexpr const char* kProbe = R"JS(
(() => {
  const b = window.__ORLUNE__;
  const record = { events: [], commands: {} };
  const publish = () => { document.title = "probe " + JSON.stringify(record); };
  const earlier = b.__event;
  b.__event = (name, payload) => {
    if (name === "auth" || name === "auth-error") { record.events.push([name, payload]); publish(); }
    // What the page does with a new token: store it and fetch the account with it.
    // Then the user starts a second sign-in, to be refused in the browser.
    if (name === "auth")
      b.invoke("set_token", { token: payload })
        .then(() => settle(b.invoke("api_get", { path: "/v1/account" })))
        .then((reply) => { record.commands.account = reply; publish(); })
        .then(() => settle(b.invoke("open_login")))
        .then((reply) => { record.commands.again = reply; publish(); });
    if (earlier) earlier.call(b, name, payload);
  };
  // The page may put its own dispatcher in front later; it calls this one in turn.
  const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", e]);
  (async () => {
    await b.plugin("event.listen", { event: "auth" });
    await b.plugin("event.listen", { event: "auth-error" });
    const c = record.commands;
    c.token = await settle(b.invoke("get_token"));
    c.settings = await settle(b.invoke("get_settings"));
    c.wrongCase = await settle(b.invoke("Get_Token"));
    c.noPath = await settle(b.invoke("api_get", {}));
    c.pending = await settle(b.invoke("pending_sign_in"));
    c.login = await settle(b.invoke("open_login"));
    record.ready = true;
    publish();
  })();
})();
)JS";

// The page's record once it has run its commands.
std::optional<json> ready_record(const Program& app) {
  std::optional<json> record;
  eventually([&] { return (record = app.hooks().probe()) && record->value("ready", false); });
  return record && record->value("ready", false) ? record : std::nullopt;
}

bool page_heard(const Program& app, const json& event) {
  return eventually([&] {
    auto record = app.hooks().probe();
    if (!record || !record->contains("events")) return false;
    for (const auto& e : (*record)["events"])
      if (e == event) return true;
    return false;
  });
}

// Minimised, and turned into a hide by the program: a link must bring it back from there.
bool hide_by_minimising(const std::string& window) {
  minimise(window);
  return eventually([&] { return is_hidden(window); });
}

class DeepLinks : public ::testing::Test {
 protected:
  fs::path root = test_root();
  fs::path data_home = harness_env("XDG_DATA_HOME");
  std::string api = harness_env("ORLUNE_TEST_API_URL");
  StandInBrowser browser{root, data_home};

  void SetUp() override {
    // The service under test is the local fake one.
    fs::create_directories(data_home / "app.orlune.desktop");
    write_file(data_home / "app.orlune.desktop" / "settings.json",
               json{{"apiBaseUrl", api + "/"}}.dump());
  }
};

TEST_F(DeepLinks, SignInThroughTheBrowserAndLinksFromLaterLaunches) {
  Program app({.name = "running", .page_script = kProbe});
  auto record = ready_record(app);
  ASSERT_TRUE(record) << "the page never reported; hooks: " << app.hooks().log();

  // Commands through the real web view.
  auto& commands = (*record)["commands"];
  EXPECT_EQ(commands["token"], json({"ok", nullptr}));
  EXPECT_EQ(commands["settings"][1]["apiBaseUrl"], api + "/");
  EXPECT_EQ(commands["wrongCase"], json({"err", "Command Get_Token not found"}));
  EXPECT_EQ(commands["noPath"],
            json({"err",
                  "invalid args `path` for command `api_get`: command api_get missing required "
                  "key path"}));
  EXPECT_EQ(commands["pending"], json({"ok", false}));
  EXPECT_EQ(commands["login"], json({"ok", nullptr}));
  EXPECT_EQ(browser.wait_opened(api + "/auth/google/start"), api + "/auth/google/start\n");

  // The scheme's handler entry is in place for the desktop (registered in the background).
  EXPECT_TRUE(eventually([] {
    return command_output("xdg-mime query default x-scheme-handler/orlune") ==
           "orlune-handler.desktop";
  }));
  auto entry = read_file(data_home / "applications" / "orlune-handler.desktop");
  EXPECT_NE(entry.find("Exec=" + fs::canonical(program_path()).string() + " %u\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orlune;"), std::string::npos) << entry;

  // Hidden, then a later launch with the service's link: it hands over and ends at once.
  const std::string window = app.wait_for_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(hide_by_minimising(window));

  Program link({.name = "link", .args = {"orlune://auth?token=abc%2B1%20x"}});
  auto status = link.wait_exit();
  ASSERT_TRUE(status) << "the later launch did not end";
  EXPECT_EQ(*status, 0) << link.err();
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(eventually([] { return stored_token() == "abc+1 x"; })) << stored_token();
  EXPECT_TRUE(page_heard(app, {"auth", "abc+1 x"})) << app.hooks().log();
  EXPECT_TRUE(eventually([&] { return is_viewable(window); }));

  // An error for the second sign-in the page started, through the desktop's handler for the
  // scheme this time.
  ASSERT_TRUE(eventually([&] {
    auto r = app.hooks().probe();
    return r && (*r)["commands"].value("again", json()) == json({"ok", nullptr});
  })) << app.hooks().log();
  ASSERT_TRUE(hide_by_minimising(window));
  run_command("xdg-open 'orlune://auth?error=access_denied' >/dev/null 2>&1");
  EXPECT_TRUE(page_heard(app, {"auth-error", "access_denied"})) << app.hooks().log();
  EXPECT_TRUE(eventually([&] { return is_viewable(window); }));
  EXPECT_EQ(stored_token(), "abc+1 x");

  // The account request made with the token the page heard carries it.
  std::optional<json> account;
  EXPECT_TRUE(eventually([&] {
    auto r = app.hooks().probe();
    return r && (account = (*r)["commands"].value("account", json())) && !account->is_null();
  })) << app.hooks().log();
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)[0], "ok") << *account;
  EXPECT_NE(read_file(harness_env("ORLUNE_TEST_API_REQUESTS")).find("Bearer abc+1 x"),
            std::string::npos);
}

// Nobody asked this process for a sign-in: the link's token waits for the user's word,
// unstored, and the page finds it waiting once it listens.
TEST_F(DeepLinks, ALinkThatStartsTheProgramWaitsForTheUsersWord) {
  run_command("secret-tool clear application app.orlune.desktop key session_token");
  Program app({.name = "launch",
               .args = {"not-a-link", "orlune://auth?token=from%20launch"},
               .page_script = kProbe});
  auto record = ready_record(app);
  ASSERT_TRUE(record) << app.hooks().log();
  EXPECT_EQ((*record)["commands"]["pending"], json({"ok", true}));
  EXPECT_EQ((*record)["commands"]["token"], json({"ok", nullptr}));
  EXPECT_EQ(stored_token(), "");
  EXPECT_FALSE(app.wait_for_window().empty());
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace orlune::test
