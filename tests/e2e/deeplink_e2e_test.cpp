// services: xvfb wm bus keyring fake-service
// Sign-in by deep link with the real program: the page's sign-in command opens the browser,
// links reach the running program from later launches and through the desktop's handler for
// the scheme, the token lands in the Secret Service and the page hears "auth" / "auth-error".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const char* kProgram = ORLUNE_BINARY_DIR "/src/orlune";

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// One launch of the program with the given arguments; terminated at scope exit if still
// running. `hooks` is where its test hooks write (ORLUNE_TEST_ROOT).
struct Program {
  pid_t pid = -1;
  std::optional<int> status;

  explicit Program(std::vector<std::string> args = {}, const fs::path& hooks = {}) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
      if (hooks.empty() || !std::string_view(*e).starts_with("ORLUNE_TEST_ROOT="))
        vars.push_back(*e);
    if (!hooks.empty()) vars.push_back("ORLUNE_TEST_ROOT=" + hooks.string());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid > 0 && !status) {
      kill(pid, SIGTERM);
      wait_exit(10s);
    }
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status || pid <= 0) return status;
    eventually(
        [&] {
          int raw = 0;
          if (waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return status.has_value();
        },
        limit);
    return status;
  }
  bool running() { return !wait_exit(0ms); }
};

std::string visible_window() {
  std::string out = shell_output("xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

std::string stored_token() {
  return shell_output("secret-tool lookup application app.orlune.desktop key session_token");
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
    if (name === "auth")
      b.invoke("set_token", { token: payload })
        .then(() => settle(b.invoke("api_get", { path: "/v1/account" })))
        .then((reply) => { record.commands.account = reply; publish(); });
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
    c.login = await settle(b.invoke("open_login"));
    record.ready = true;
    publish();
  })();
})();
)JS";

class DeepLinks : public ::testing::Test {
 protected:
  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  fs::path data_home = std::getenv("XDG_DATA_HOME");
  std::string api = std::getenv("ORLUNE_TEST_API_URL");
  fs::path browser_log = root / "browser.log";

  void SetUp() override {
    // The service under test is the local fake one.
    fs::create_directories(data_home / "app.orlune.desktop");
    std::ofstream(data_home / "app.orlune.desktop" / "settings.json")
        << json{{"apiBaseUrl", api + "/"}}.dump();
    // A stand-in browser, the desktop's default for web links: it notes what it was asked
    // to open.
    auto browser = root / "browser";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << quoted(browser_log.string())
                           << "\n";
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(data_home / "applications");
    std::ofstream(data_home / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    shell_output("xdg-mime default test-browser.desktop x-scheme-handler/http");
  }

  fs::path hooks_dir(const char* name) {
    auto dir = root / name;
    fs::create_directories(dir);
    std::ofstream(dir / "orlune-inject.js") << kProbe;
    return dir;
  }

  // The newest record the page published.
  std::optional<json> probe(const fs::path& dir) {
    std::ifstream log(dir / "orlune-hooks.log");
    std::optional<json> last;
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("title probe ")) last = json::parse(line.substr(12), nullptr, false);
    return last;
  }

  bool page_heard(const fs::path& dir, const json& event) {
    auto record = probe(dir);
    if (!record || !record->contains("events")) return false;
    for (const auto& e : (*record)["events"])
      if (e == event) return true;
    return false;
  }
};

TEST_F(DeepLinks, SignInThroughTheBrowserAndLinksFromLaterLaunches) {
  auto dir = hooks_dir("running");
  Program app({}, dir);
  std::optional<json> record;
  ASSERT_TRUE(eventually([&] { return (record = probe(dir)) && record->value("ready", false); }))
      << "the page never reported; hooks: " << slurp(dir / "orlune-hooks.log");

  // Commands through the real web view.
  auto& commands = (*record)["commands"];
  EXPECT_EQ(commands["token"], json({"ok", nullptr}));
  EXPECT_EQ(commands["settings"][1]["apiBaseUrl"], api + "/");
  EXPECT_EQ(commands["wrongCase"], json({"err", "Command Get_Token not found"}));
  EXPECT_EQ(commands["noPath"],
            json({"err",
                  "invalid args `path` for command `api_get`: command api_get missing required "
                  "key path"}));
  EXPECT_EQ(commands["login"], json({"ok", nullptr}));
  ASSERT_TRUE(eventually([&] { return fs::exists(browser_log); }, 10s));
  EXPECT_EQ(slurp(browser_log), api + "/auth/google/start\n");

  // The scheme's handler entry is in place for the desktop (registered in the background).
  EXPECT_TRUE(eventually([] {
    return shell_output("xdg-mime query default x-scheme-handler/orlune") ==
           "orlune-handler.desktop";
  }));
  auto entry = slurp(data_home / "applications" / "orlune-handler.desktop");
  EXPECT_NE(entry.find("Exec=" + fs::canonical(kProgram).string() + " %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orlune;"), std::string::npos) << entry;

  // Hidden, then a later launch with the service's link: it hands over and ends at once.
  std::string window = visible_window();
  ASSERT_FALSE(window.empty());
  shell_output("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([&] { return visible_window().empty(); }, 10s));

  Program link({"orlune://auth?token=abc%2B1%20x"});
  auto status = link.wait_exit(10s);
  ASSERT_TRUE(status) << "the later launch did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(eventually([&] { return stored_token() == "abc+1 x"; })) << stored_token();
  EXPECT_TRUE(eventually([&] {
    return page_heard(dir, {"auth", "abc+1 x"});
  })) << slurp(dir / "orlune-hooks.log");
  EXPECT_TRUE(eventually([&] { return visible_window() == window; }, 10s));

  // An error, through the desktop's handler for the scheme this time.
  shell_output("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([&] { return visible_window().empty(); }, 10s));
  shell_output("xdg-open 'orlune://auth?error=access_denied' >/dev/null 2>&1");
  EXPECT_TRUE(eventually([&] {
    return page_heard(dir, {"auth-error", "access_denied"});
  })) << slurp(dir / "orlune-hooks.log");
  EXPECT_TRUE(eventually([&] { return visible_window() == window; }, 10s));
  EXPECT_EQ(stored_token(), "abc+1 x");

  // The account request made with the token the page heard carries it.
  std::optional<json> account;
  EXPECT_TRUE(eventually([&] {
    auto r = probe(dir);
    return r && (account = (*r)["commands"].value("account", json())) && !account->is_null();
  })) << slurp(dir / "orlune-hooks.log");
  EXPECT_EQ((*account)[0], "ok") << *account;
  EXPECT_NE(slurp(std::getenv("ORLUNE_TEST_API_REQUESTS")).find("Bearer abc+1 x"),
            std::string::npos);
}

TEST_F(DeepLinks, ALinkThatStartsTheProgramIsHandledDuringStartUp) {
  shell_output("secret-tool clear application app.orlune.desktop key session_token");
  auto dir = hooks_dir("launch");
  Program app({"not-a-link", "orlune://auth?token=from%20launch"}, dir);
  EXPECT_TRUE(eventually([&] { return stored_token() == "from launch"; })) << stored_token();
  std::optional<json> record;
  ASSERT_TRUE(eventually([&] { return (record = probe(dir)) && record->value("ready", false); }))
      << slurp(dir / "orlune-hooks.log");
  // Stored before the page asked for it.
  EXPECT_EQ((*record)["commands"]["token"], json({"ok", "from launch"}));
  EXPECT_FALSE(visible_window().empty());
  EXPECT_TRUE(app.running());
}

}  // namespace
