// services: xvfb wm bus pulse keyring fake-service
// The dictation by hotkey with the real program: F9 records from the PulseAudio source, a
// second F9 uploads to the fake service, the text lands on the clipboard and in the focused
// field of another window; F8 cancels; Control+Alt+S brings the window back; a bad or taken
// record hotkey still leaves the others working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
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
constexpr const char* kText = "Xin chào từ Orlune, đây là bản ghi thử.";

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the GTK loop of the test's own window going while it waits.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Runs a command on another thread while the test's window keeps answering the X server (the
// clipboard owner may be asked, the window manager waits for replies).
std::string run(const std::string& command) {
  auto result = std::async(std::launch::async, [command] { return shell_output(command); });
  eventually([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
  return result.get();
}

// One launch of the program, standard error kept in a file; terminated at scope exit.
struct Program {
  pid_t pid = -1;
  fs::path stderr_file;

  Program(const fs::path& hooks, const fs::path& stderr_path) : stderr_file(stderr_path) {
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
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid, kProgram, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string err() const { return slurp(stderr_file); }
};

// Feeds the virtual microphone in real time for the whole test: a quiet tone, 100 ms at a
// time. A FIFO that nobody drains just refuses the write.
class Microphone {
 public:
  Microphone() {
    const char* path = std::getenv("ORLUNE_TEST_MIC_FIFO");
    if (!path) return;
    thread_ = std::thread([this, fifo = std::string(path)] {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      std::vector<std::int16_t> chunk(1600);
      std::uint64_t n = 0;
      while (!stop_) {
        for (auto& s : chunk)
          s = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * double(n++) / 16000));
        if (fd >= 0) (void)!write(fd, chunk.data(), chunk.size() * 2);
        std::this_thread::sleep_for(100ms);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~Microphone() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Records the status events the page receives and publishes them as the window title, which
// the program's test hooks log. START runs once the probe listens.
constexpr const char* kProbe = R"JS(
(() => {
  const b = window.__ORLUNE__;
  const record = { statuses: [], ready: false };
  const publish = () => { document.title = "probe " + JSON.stringify(record); };
  const earlier = b.__event;
  b.__event = (name, payload) => {
    if (name === "status") { record.statuses.push([payload.state, payload.message]); publish(); }
    if (earlier) earlier.call(b, name, payload);
  };
  (async () => {
    await b.plugin("event.listen", { event: "status" });
    record.ready = true;
    publish();
    START
  })();
})();
)JS";

using Statuses = std::vector<std::pair<std::string, std::string>>;

// Another X client holding a key the naive way.
struct KeyHolder {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c{xcb_connect(nullptr, nullptr),
                                                                 xcb_disconnect};
  bool grab(xcb_keysym_t keysym) {
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(c.get()), xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(symbols.get(), keysym), std::free);
    if (!codes) return false;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(c.get(), xcb_grab_key_checked(c.get(), 1, root, 0, codes.get()[0],
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
        std::free);
    return !error;
  }
};

class Dictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(target_), "Paste target");
    gtk_window_set_default_size(GTK_WINDOW(target_), 500, 80);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(target_), entry_);
    gtk_widget_show_all(target_);
  }

  void SetUp() override {
    fs::create_directories(data_dir);
    write_settings(json::object());
    std::ofstream(std::getenv("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE")) << kText;
    run("printf '%s' e2e-token | secret-tool store --label=Orlune application "
        "app.orlune.desktop key session_token");
  }

  void write_settings(json extra) {
    extra["apiBaseUrl"] = api;
    std::ofstream(data_dir / "settings.json") << extra.dump();
  }

  fs::path hooks(const std::string& name, const std::string& start = "") {
    auto dir = root / name;
    fs::create_directories(dir);
    std::string probe = kProbe;
    probe.replace(probe.find("START"), 5, start);
    std::ofstream(dir / "orlune-inject.js") << probe;
    return dir;
  }

  static std::optional<json> probe(const fs::path& dir) {
    std::ifstream log(dir / "orlune-hooks.log");
    std::optional<json> last;
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("title probe ")) last = json::parse(line.substr(12), nullptr, false);
    return last;
  }

  static Statuses statuses(const fs::path& dir) {
    Statuses out;
    if (auto record = probe(dir); record && record->contains("statuses"))
      for (const auto& s : (*record)["statuses"]) out.emplace_back(s[0], s[1]);
    return out;
  }

  // Waits for `status` to be the newest status the page heard.
  static bool now_shows(const fs::path& dir, const std::pair<std::string, std::string>& status) {
    return eventually([&] {
      auto all = statuses(dir);
      return !all.empty() && all.back() == status;
    });
  }

  static bool ready(const fs::path& dir) {
    return eventually([&] {
      auto record = probe(dir);
      return record && record->value("ready", false);
    });
  }

  int uploads() {
    int count = 0;
    std::ifstream log(std::getenv("ORLUNE_TEST_API_REQUESTS"));
    for (std::string line; std::getline(log, line);)
      if (json::parse(line, nullptr, false).value("target", "") == "/v1/transcribe") ++count;
    return count;
  }

  std::optional<json> last_upload() {
    std::optional<json> last;
    std::ifstream log(std::getenv("ORLUNE_TEST_API_REQUESTS"));
    for (std::string line; std::getline(log, line);) {
      auto request = json::parse(line, nullptr, false);
      if (request.value("target", "") == "/v1/transcribe") last = request;
    }
    return last;
  }

  static std::string window_of(const std::string& name) {
    auto out = trimmed(shell_output("xdotool search --onlyvisible --name '^" + name + "$'"));
    return out.substr(0, out.find('\n'));
  }

  void focus_target() {
    auto id = window_of("Paste target");
    ASSERT_FALSE(id.empty());
    run("xdotool windowactivate --sync " + id);
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(eventually(
        [] { return gtk_window_is_active(GTK_WINDOW(target_)) && gtk_widget_has_focus(entry_); }));
  }

  static std::string tray_tooltip(pid_t pid) {
    return shell_output("gdbus call --session --dest org.kde.StatusNotifierItem-" +
                        std::to_string(pid) +
                        "-1 --object-path /StatusNotifierItem --method "
                        "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip");
  }

  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  fs::path data_dir = fs::path(std::getenv("XDG_DATA_HOME")) / "app.orlune.desktop";
  std::string api = std::getenv("ORLUNE_TEST_API_URL");
  Microphone microphone;

  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

const std::pair<std::string, std::string> kListening{"listening",
                                                     "Recording… press the hotkey to stop"};
const std::pair<std::string, std::string> kCancelled{"idle", "Đã hủy ghi âm"};

TEST_F(Dictation, HotkeysRecordUploadPasteCancelAndShowTheWindow) {
  auto dir = hooks("main");
  Program app(dir, root / "main.stderr");
  ASSERT_TRUE(ready(dir)) << slurp(dir / "orlune-hooks.log") << app.err();
  focus_target();

  // First press: recording, the tray turns amber.
  run("xdotool key F9");
  ASSERT_TRUE(now_shows(dir, kListening)) << testing::PrintToString(statuses(dir));
  EXPECT_TRUE(eventually([&] {
    return tray_tooltip(app.pid).find("Orlune — listening…") != std::string::npos;
  })) << tray_tooltip(app.pid);
  std::this_thread::sleep_for(1s);  // a second of sound

  // Second press: the WAV goes up as a multipart upload, the text comes back and is pasted
  // into the field that has the focus.
  run("xdotool key F9");
  ASSERT_TRUE(now_shows(dir, {"idle", std::string("Pasted: ") + kText}))
      << testing::PrintToString(statuses(dir)) << app.err();
  auto all = statuses(dir);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[all.size() - 2],
            (std::pair<std::string, std::string>{"transcribing", "Transcribing…"}));
  EXPECT_EQ(uploads(), 1);
  auto upload = last_upload();
  ASSERT_TRUE(upload);
  bool has_wav = false;
  for (const auto& part : (*upload)["parts"])
    if (part["name"] == "audio" && part["contentType"] == "audio/wav" && part.value("size", 0) > 44)
      has_wav = true;
  EXPECT_TRUE(has_wav) << upload->dump();
  bool bearer = false;
  for (const auto& header : (*upload)["headers"])
    if (header[1] == "Bearer e2e-token") bearer = true;
  EXPECT_TRUE(bearer) << upload->dump();

  EXPECT_EQ(run("xclip -o -selection clipboard"), kText);
  EXPECT_TRUE(eventually([] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == kText;
  })) << gtk_entry_get_text(GTK_ENTRY(entry_));

  // F8 during a recording throws it away: nothing is uploaded and the next F9 starts afresh.
  run("xdotool key F9");
  ASSERT_TRUE(now_shows(dir, kListening));
  run("xdotool key F8");
  ASSERT_TRUE(now_shows(dir, kCancelled));
  run("xdotool key F9");
  ASSERT_TRUE(now_shows(dir, kListening));
  EXPECT_EQ(uploads(), 1);
  run("xdotool key F8");
  ASSERT_TRUE(now_shows(dir, kCancelled));

  // Control+Alt+S brings the minimised window back.
  auto window = window_of("Orlune");
  ASSERT_FALSE(window.empty());
  run("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([] { return window_of("Orlune").empty(); }));
  run("xdotool key ctrl+alt+s");
  EXPECT_TRUE(eventually([&] { return window_of("Orlune") == window; }));

  EXPECT_EQ(app.err().find("failed to register"), std::string::npos) << app.err();
}

TEST_F(Dictation, AnUnparsableRecordHotkeyStillRecordsWithF9) {
  write_settings({{"hotkey", "Ctrl+Nope+"}, {"cancelHotkey", "Shift+"}});
  auto dir = hooks("unparsable");
  Program app(dir, root / "unparsable.stderr");
  ASSERT_TRUE(ready(dir)) << app.err();
  run("xdotool key F9");
  EXPECT_TRUE(now_shows(dir, kListening)) << testing::PrintToString(statuses(dir));
  run("xdotool key F8");
  EXPECT_TRUE(now_shows(dir, kCancelled)) << testing::PrintToString(statuses(dir));
  EXPECT_EQ(app.err(), "");
}

TEST_F(Dictation, ARecordKeyHeldElsewhereIsReportedAndCancelStillWorks) {
  KeyHolder holder;
  ASSERT_TRUE(holder.grab(0xffc6));  // F9
  // The page starts the recording, as F9 cannot.
  auto dir = hooks(
      "taken",
      "record.start = await b.invoke('start_recording').then(() => 'ok', (e) => e); publish();");
  Program app(dir, root / "taken.stderr");
  ASSERT_TRUE(ready(dir)) << app.err();
  ASSERT_TRUE(now_shows(dir, kListening)) << testing::PrintToString(statuses(dir)) << app.err();
  run("xdotool key F8");
  EXPECT_TRUE(now_shows(dir, kCancelled)) << testing::PrintToString(statuses(dir));
  EXPECT_EQ(app.err(),
            "failed to register record hotkey F9: the key combination is already taken by "
            "another program\n");
}

}  // namespace
