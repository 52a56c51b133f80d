// services: xvfb bus wm
// The real program under Xvfb with openbox and a private session bus: the window from the
// manifest, the page served from memory and its bridge, single instance, minimise and close.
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
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

// POSIX leaves it to the program to declare environ. Program's constructor reads it as the base of
// each child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Joined at compile time from adjacent string literals, so ORLUNE_BINARY_DIR has to be defined as
// a quoted string.
const char* kProgram = ORLUNE_BINARY_DIR "/src/orlune";

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped and a failed popen gives an empty string, so callers notice a failed tool by the text
// they expect not being there.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// Polls about every 100 ms until the condition holds or the limit passes. The limit bounds the
// polling, not the time one call of the condition takes, so a condition that runs a shell command
// can overrun it.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last check after the deadline. With a limit of 0 the loop is skipped and this is the
  // single evaluation, which running() depends on.
  return condition();
}

// One launch of the program; ended by the test or, failing that, terminated at scope exit.
struct Program {
  // Stays -1 when the spawn failed, which tells the destructor and wait_exit that there is no
  // child to signal or wait for.
  pid_t pid = -1;
  // Empty until the child has been reaped. Once it is set the pid may belong to another process,
  // so neither kill nor waitpid may be called with it again.
  std::optional<int> status;

  // Starts the program with the test's own environment, in which the entries of env replace
  // inherited ones of the same name.
  explicit Program(const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      // Compares the part before the '=': with ORLUNE_TEST_ROOT in env, an inherited
      // "ORLUNE_TEST_ROOT=/a" is left out here, so the child finds the name once, with the new
      // value.
      if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings held by vars, so they are taken after the last
    // push_back: a growing vector moves its strings and would leave them dangling.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = kProgram;
    char* argv[] = {program.data(), nullptr};
    // posix_spawn reports failure through its return value and may leave pid unspecified, hence
    // the reset to -1.
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
  }
  // A copy would signal and reap the same child a second time.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // A child not yet reaped gets SIGTERM and up to 10 s to end, so that its window and its
  // single-instance name do not carry over into the next test.
  ~Program() {
    if (pid > 0 && !status) {
      kill(pid, SIGTERM);
      wait_exit(10s);
    }
  }

  // Returns the exit status, or nothing if the child is still running at the limit. The result is
  // kept, so later calls answer at once without another waitpid.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status || pid <= 0) return status;
    eventually(
        [&] {
          int raw = 0;
          // WNOHANG makes waitpid return 0 while the child runs, so the poll goes on. A child
          // ended by a signal is reported as shells do it: SIGTERM, 15, gives 143.
          if (waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return status.has_value();
        },
        limit);
    return status;
  }
  // Checks once without waiting. If the child has ended, this also reaps it and stores its status.
  bool running() { return !wait_exit(0ms); }
};

std::string visible_window() {
  // The anchored pattern keeps out windows whose title merely contains the name.
  std::string out = shell_output("xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null");
  // Keeps the first id if several windows match; with no match the result is empty.
  return out.substr(0, out.find('\n'));
}

std::string wait_for_window() {
  std::string id;
  eventually([&] { return !(id = visible_window()).empty(); });
  return id;
}

// Fields keep these defaults when xwininfo prints nothing for them, so a poll on a window that
// cannot be queried finds no match and tries again.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  std::string map_state;
};

Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream info(shell_output("xwininfo -id " + window));
  for (std::string line; std::getline(info, line);) {
    // Gives the text after the key, wherever the key stands in the line. "  Width: 460" yields "
    // 460", whose leading space std::stoi skips; "Border width:" does not match, as the case
    // differs.
    auto value = [&](const char* key) -> std::optional<std::string> {
      auto at = line.find(key);
      if (at == std::string::npos) return std::nullopt;
      return line.substr(at + std::string(key).size());
    };
    if (auto v = value("Absolute upper-left X:")) g.x = std::stoi(*v);
    if (auto v = value("Absolute upper-left Y:")) g.y = std::stoi(*v);
    if (auto v = value("Width:")) g.width = std::stoi(*v);
    if (auto v = value("Height:")) g.height = std::stoi(*v);
    // Unlike the numbers, this text is compared whole with names such as "IsViewable", so its
    // leading spaces have to go.
    if (auto v = value("Map State:")) g.map_state = v->substr(v->find_first_not_of(' '));
  }
  return g;
}

// What a window manager's close button does: WM_DELETE_WINDOW to the client.
void request_close(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  // ASSERT_NE returns from this function alone, not from the calling test.
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 selects the data.l members filled in below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window, here the program.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  // Closing the connection also flushes it; until then the event may still sit in Xlib's output
  // buffer.
  XCloseDisplay(display);
}

// Each launch gets a test folder of its own for the program's test hooks.
std::map<std::string, std::string> hooks_env(const fs::path& dir) {
  // Clears the log of an earlier run, whose lines hook_line would otherwise find. An inject script
  // must therefore be written after this call.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return {{"ORLUNE_TEST_ROOT", dir.string()}};
}

// Reads the variable from the test's own environment, where it must be set. hooks_env then hands
// the child this subfolder under the same variable name.
fs::path test_dir(const char* name) {
  return fs::path(std::getenv("ORLUNE_TEST_ROOT")) / name;
}

// Returns the rest of the first line that starts with the prefix: "title probe {}" gives "{}" for
// "title probe ". A log that does not exist yet gives nothing, so the call can be polled.
std::optional<std::string> hook_line(const fs::path& dir, std::string_view prefix) {
  std::ifstream log(dir / "orlune-hooks.log");
  for (std::string line; std::getline(log, line);)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

TEST(ShellWindow, OpensCentredAtItsSizeAndKeepsItsMinimum) {
  Program app;
  std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << "no visible window titled Orlune";
  Geometry g = geometry(window);
  EXPECT_EQ(g.width, 460);
  EXPECT_EQ(g.height, 640);
  // A window 460 wide is centred at x = 410, as 410 + 230 = 640.
  EXPECT_NEAR(g.x + g.width / 2, 1280 / 2, 4);   // Xvfb's screen is 1280x800
  EXPECT_NEAR(g.y + g.height / 2, 800 / 2, 40);  // the title bar shifts it down a little
  EXPECT_NE(shell_output("xprop -id " + window + " _NET_WM_ICON").find("Icon (32 x 32)"),
            std::string::npos)
      << "the window carries the bundle icon";

  shell_output("xdotool windowsize " + window + " 200 200");
  shell_output("xdotool windowsize " + window + " 900 700");
  // Seeing 900 proves that the window does take size requests and gives the last shrink a known
  // starting point.
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 900; }, 5s));
  shell_output("xdotool windowsize " + window + " 200 200");
  std::this_thread::sleep_for(1s);  // let a wrongly accepted size arrive
  g = geometry(window);
  EXPECT_GE(g.width, 380);
  EXPECT_GE(g.height, 520);
  // Without this, a window that ignored the last request and stayed at 900 by 700 would pass both
  // minimum checks.
  EXPECT_LT(g.width, 900) << "the smaller size was applied as far as the minimum allows";
}

TEST(ShellWindow, PageLoadsFromMemoryAndTheBridgeAnswers) {
  fs::path dir = test_dir("bridge");
  auto env = hooks_env(dir);
  // Runs after the page's own scripts, through the same window.__ORLUNE__ the page uses.
  std::ofstream(dir / "orlune-inject.js") << R"JS(
(async () => {
  const b = window.__ORLUNE__;
  const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", e]);
  const r = {
    recording: await settle(b.invoke("is_recording")),
    unknown: await settle(b.invoke("Is_Recording")),
    version: await settle(b.plugin("app.version")),
    exit: await settle(b.plugin("process.exit")),
    file: await settle(b.plugin("opener.open_url", { url: "file:///etc/passwd" })),
    path: await settle(b.plugin("opener.open_path", { path: "/etc" })),
    listen: await settle(b.plugin("event.listen", { event: "status" })),
    missing: await fetch("/assets/missing.js").then((x) => x.status),
    index: await fetch("/").then((x) => [x.status, x.headers.get("content-type")]),
  };
  const script = document.querySelector("script[src^='/assets/']");
  if (script) {
    const x = await fetch(script.getAttribute("src"));
    r.script = [x.status, x.headers.get("content-type")];
  }
  document.title = "probe " + JSON.stringify(r);
})();
)JS";
  Program app(env);
  std::optional<std::string> probe;
  // The page reports by setting its title, which appears in the log as a "title" line; the
  // condition keeps that line's JSON for the checks below.
  ASSERT_TRUE(eventually([&] { return (probe = hook_line(dir, "title probe ")).has_value(); }))
      << "the page never reported; hooks: "
      << shell_output("cat " + (dir / "orlune-hooks.log").string());
  auto r = nlohmann::json::parse(*probe);
  EXPECT_EQ(r["recording"], nlohmann::json({"ok", false}));
  // The name differs from the working one just in its capitals, so this shows that command names
  // are case-sensitive.
  EXPECT_EQ(r["unknown"], nlohmann::json({"err", "Command Is_Recording not found"}));
  EXPECT_EQ(r["version"], nlohmann::json({"ok", ORLUNE_VERSION}));
  EXPECT_EQ(r["exit"][0], "err");
  EXPECT_NE(r["exit"][1].get<std::string>().find("process.exit"), std::string::npos);
  EXPECT_EQ(r["file"][0], "err");
  EXPECT_EQ(r["path"][0], "err");
  EXPECT_EQ(r["listen"][0], "ok");
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["index"], nlohmann::json({200, "text/html"}));
  // If the page had no script under /assets/, the key would be absent and read as null, which
  // fails here.
  EXPECT_EQ(r["script"], nlohmann::json({200, "text/javascript"}));

  auto loaded = hook_line(dir, "load-finished ");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->starts_with("orlune-app://localhost/index.html")) << *loaded;
}

TEST(ShellWindow, MinimisingHidesAndASecondLaunchBringsTheWindowBack) {
  Program first;
  std::string window = wait_for_window();
  ASSERT_FALSE(window.empty());

  shell_output("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([&] { return geometry(window).map_state == "IsUnMapped"; }, 10s));
  // Hidden, not left minimised: the window manager no longer lists it as iconic.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(geometry(window).map_state, "IsUnMapped");
  // An iconified window is unmapped too, so the map state alone cannot tell hidden from minimised;
  // WM_STATE can.
  EXPECT_EQ(shell_output("xprop -id " + window + " WM_STATE").find("Iconic"), std::string::npos);

  Program second;
  auto status = second.wait_exit(10s);
  ASSERT_TRUE(status) << "the second launch did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(first.running()) << "the first instance must stay";
  EXPECT_TRUE(eventually([&] { return geometry(window).map_state == "IsViewable"; }, 10s));
  EXPECT_EQ(visible_window(), window) << "the same window is shown, no second one";
}

// The page's restart replaces the process with a fresh start of the same program, which takes
// the single-instance name again: a later launch still hands over to it.
TEST(ShellWindow, RestartStartsAfreshInTheSameProcess) {
  fs::path dir = test_dir("restart");
  auto env = hooks_env(dir);
  std::ofstream(dir / "orlune-inject.js")
      << R"JS(window.__ORLUNE__.plugin("process.restart").catch((e) => { document.title = "restart failed " + e; });)JS";
  Program app(env);
  // The log reads "started", then the restart's "started", then a page load of the new start.
  auto loaded_after_restart = [&] {
    std::ifstream log(dir / "orlune-hooks.log");
    int starts = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("started ")) ++starts;
      // The first start's page load comes while starts is 1 and is passed over.
      if (starts == 2 && line.starts_with("load-finished ")) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(loaded_after_restart, 60s))
      << "the restarted program did not load its page; hooks: "
      << shell_output("cat " + (dir / "orlune-hooks.log").string());
  EXPECT_FALSE(hook_line(dir, "title restart failed"));
  // The pid is still the one that was spawned, so a restart that started a new process and ended
  // this one would fail here.
  EXPECT_TRUE(app.running()) << "the restarted program keeps the process";
  ASSERT_FALSE(wait_for_window().empty());

  Program second;
  auto status = second.wait_exit(10s);
  ASSERT_TRUE(status) << "a launch after the restart did not hand over";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(app.running());
}

TEST(ShellWindow, ClosingTheWindowEndsTheProgramWithStatusZero) {
  Program app;
  std::string window = wait_for_window();
  ASSERT_FALSE(window.empty());
  request_close(window);
  auto status = app.wait_exit(20s);
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_EQ(*status, 0);
}

// Without a session bus there is no one to hand over to: the program starts alone, and then
// stops at its setup step, as the tray icon cannot be exported.
TEST(ShellWindow, WithoutASessionBusItStartsAloneAndStopsAtTheTray) {
  fs::path dir = test_dir("nobus");
  fs::create_directories(dir);
  std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                        std::string(kProgram) + " 2>" + (dir / "stderr").string() +
                        "; echo status=$?";
  // Blocks until the program has ended by itself, then returns the line with the status that the
  // shell echoes; standard error went to the file read below.
  std::string out = shell_output(command);
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  std::ifstream err(dir / "stderr");
  std::string first_line;
  std::getline(err, first_line);
  EXPECT_TRUE(first_line.starts_with("Failed to setup app: ")) << first_line;
}

}  // namespace
