// services: xvfb wm bus pulse
// The real program's tray icon, read through a test StatusNotifierWatcher the way a desktop's
// tray host reads it: the status the hotkeys send changes icon and tooltip, a left click and
// "Show window" bring the hidden window back, "Quit" ends the program, also mid-recording.
#include <fcntl.h>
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

#include "support/sni_watcher.h"
#include "tray/status_icon.h"

extern char** environ;

namespace orlune {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::ItemSignals;
using test::ItemView;
using test::pump_until;
using test::TestWatcher;

const char* kProgram = ORLUNE_BINARY_DIR "/src/orlune";

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One launch of the program with its test hooks in `hooks`, standard error kept in a file;
// ended by the test or, failing that, terminated at scope exit.
struct Program {
  pid_t pid = -1;
  std::optional<int> status;
  fs::path stderr_file;

  explicit Program(const fs::path& hooks) : stderr_file(hooks / "stderr") {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("ORLUNE_TEST_ROOT=")) vars.push_back(*e);
    vars.push_back("ORLUNE_TEST_ROOT=" + hooks.string());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = kProgram;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid, kProgram, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid > 0 && !status) {
      kill(pid, SIGTERM);
      if (!wait_exit(5.0)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  std::optional<int> wait_exit(double seconds) {
    if (status || pid <= 0) return status;
    pump_until(
        [&] {
          int raw = 0;
          if (waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return status.has_value();
        },
        seconds);
    return status;
  }
};

// Injected after the page's own scripts: records the payload text of every "status" event the
// page receives and whether a recording runs, and publishes both as the window title, which
// the program's test hooks log.
constexpr const char* kProbe = R"JS(
(() => {
  const b = window.__ORLUNE__;
  const record = { statuses: [], recording: false, ready: false };
  const publish = () => { document.title = "probe " + JSON.stringify(record); };
  const earlier = b.__event;
  b.__event = (name, payload) => {
    if (name === "status") { record.statuses.push(JSON.stringify(payload)); publish(); }
    if (earlier) earlier.call(b, name, payload);
  };
  (async () => {
    await b.plugin("event.listen", { event: "status" });
    record.ready = true;
    publish();
    setInterval(async () => {
      const now = await b.invoke("is_recording");
      if (now !== record.recording) { record.recording = now; publish(); }
    }, 100);
  })();
})();
)JS";

// RGBA as the tray host expects it: A, R, G, B per pixel.
std::vector<std::uint8_t> argb_of(tray::TrayStatus status) {
  const auto rgba = tray::make_icon(status).rgba;
  std::vector<std::uint8_t> argb;
  for (std::size_t p = 0; p < rgba.size(); p += 4)
    argb.insert(argb.end(), {rgba[p + 3], rgba[p], rgba[p + 1], rgba[p + 2]});
  return argb;
}

const std::string kIdleTooltip = "Orlune \xE2\x80\x94 idle (press the hotkey to record)";
const std::string kListeningTooltip = "Orlune \xE2\x80\x94 listening\xE2\x80\xA6";

class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    client = test::new_bus_connection();
    ASSERT_NE(client, nullptr);
    watcher = std::make_unique<TestWatcher>();
  }

  void TearDown() override {
    watcher.reset();
    if (client) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
  }

  fs::path hooks(const std::string& name) {
    auto dir = root / name;
    fs::create_directories(dir);
    std::ofstream(dir / "orlune-inject.js") << kProbe;
    return dir;
  }

  static std::optional<json> probe(const fs::path& dir) {
    std::ifstream log(dir / "orlune-hooks.log");
    std::optional<json> last;
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("title probe ")) last = json::parse(line.substr(12), nullptr, false);
    return last;
  }

  static bool probe_shows(const fs::path& dir, const char* key, const json& value) {
    return pump_until(
        [&] {
          auto record = probe(dir);
          return record && record->is_object() && record->value(key, json()) == value;
        },
        20.0);
  }

  static std::vector<std::string> statuses(const fs::path& dir) {
    auto record = probe(dir);
    if (!record || !record->contains("statuses")) return {};
    return (*record)["statuses"].get<std::vector<std::string>>();
  }

  // The item of `app`, once it has registered with the watcher.
  ItemView item_of(const Program& app) {
    const auto name = watcher->wait_for_item(20.0);
    EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(app.pid) + "-1");
    return {client, name};
  }

  static std::string window() {
    std::string id;
    pump_until(
        [&] {
          id = shell_output("xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null");
          return !id.empty();
        },
        20.0);
    return id.substr(0, id.find('\n'));
  }

  static std::string map_state(const std::string& window) {
    auto info = shell_output("xwininfo -id " + window);
    auto at = info.find("Map State: ");
    if (at == std::string::npos) return {};
    return info.substr(at + 11, info.find('\n', at) - at - 11);
  }

  static bool becomes(const std::string& window, const std::string& state) {
    return pump_until([&] { return map_state(window) == state; }, 10.0);
  }

  // Minimised windows are unmapped too: hidden means withdrawn, no longer iconic, so that
  // the program has finished turning the minimise into a hide before the test goes on.
  static bool minimise_hides(const std::string& window) {
    shell_output("xdotool windowminimize " + window);
    return pump_until(
        [&] {
          return map_state(window) == "IsUnMapped" &&
                 shell_output("xprop -id " + window + " WM_STATE").find("Iconic") ==
                     std::string::npos;
        },
        10.0);
  }

  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  GDBusConnection* client = nullptr;
  std::unique_ptr<TestWatcher> watcher;
};

TEST_F(TrayE2e, TheIconAndTooltipFollowTheStatusAsThePageHearsIt) {
  auto dir = hooks("status");
  Program app(dir);
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << slurp(app.stderr_file);
  EXPECT_EQ(item.text("Id"), "orlune-tray");
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Idle));
  EXPECT_EQ(item.tooltip_title(), kIdleTooltip);
  ASSERT_TRUE(probe_shows(dir, "ready", true)) << slurp(dir / "orlune-hooks.log");
  ItemSignals signals(client, item.name);

  // The record hotkey starts a recording: amber disc, listening tooltip, and the page gets
  // exactly the state and the message.
  shell_output("xdotool key F9");
  ASSERT_TRUE(pump_until(
      [&] { return signals.count("NewIcon") >= 1 && signals.count("NewToolTip") >= 1; }, 10.0))
      << slurp(app.stderr_file);
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Listening));
  EXPECT_EQ(item.tooltip_title(), kListeningTooltip);
  ASSERT_TRUE(probe_shows(dir, "recording", true)) << slurp(app.stderr_file);
  EXPECT_EQ(statuses(dir), std::vector<std::string>{R"({"state":"listening","message":"Recording)"
                                                    "\xE2\x80\xA6"
                                                    R"( press the hotkey to stop"})"});

  // The cancel hotkey: back to the idle disc, while the page reads the Vietnamese message.
  shell_output("xdotool key F8");
  ASSERT_TRUE(pump_until(
      [&] { return signals.count("NewIcon") >= 2 && signals.count("NewToolTip") >= 2; }, 10.0));
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Idle));
  EXPECT_EQ(item.tooltip_title(), kIdleTooltip);
  ASSERT_TRUE(pump_until([&] { return statuses(dir).size() == 2; }, 10.0));
  EXPECT_EQ(statuses(dir)[1],
            "{\"state\":\"idle\",\"message\":\"\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m\"}");
}

TEST_F(TrayE2e, LeftClickAndShowWindowBringBackTheHiddenWindow) {
  auto dir = hooks("show");
  Program app(dir);
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << slurp(app.stderr_file);
  const auto id = window();
  ASSERT_FALSE(id.empty());

  // Minimising hides the window; a left click on the icon shows and focuses it.
  ASSERT_TRUE(minimise_hides(id));
  item.activate();
  EXPECT_TRUE(becomes(id, "IsViewable"));
  EXPECT_TRUE(pump_until([&] { return shell_output("xdotool getactivewindow") == id; }, 10.0))
      << "the window was shown but not focused";

  ASSERT_TRUE(minimise_hides(id));
  item.click_menu("Show window");
  EXPECT_TRUE(becomes(id, "IsViewable"));

  // The desktop's tray restarts: the program registers its item with the new watcher.
  watcher.reset();
  watcher = std::make_unique<TestWatcher>();
  EXPECT_EQ(watcher->wait_for_item(), item.name);
}

TEST_F(TrayE2e, QuitEndsTheProgramWithStatusZeroEvenWhileRecording) {
  auto dir = hooks("quit");
  Program app(dir);
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << slurp(app.stderr_file);
  ASSERT_TRUE(probe_shows(dir, "ready", true)) << slurp(dir / "orlune-hooks.log");

  shell_output("xdotool key F9");
  ASSERT_TRUE(probe_shows(dir, "recording", true)) << slurp(app.stderr_file);

  item.click_menu("Quit");
  auto status = app.wait_exit(20.0);
  ASSERT_TRUE(status) << "still running after Quit";
  EXPECT_EQ(*status, 0) << slurp(app.stderr_file);
}

}  // namespace
}  // namespace orlune
