// services: wayland pulse keyring fake-service
// The dictation by shortcut on a Wayland session (headless KWin with the KDE portals): the
// record shortcut, pressed through KWin's own shortcut service, records and uploads; the text
// lands on the Wayland clipboard and, through the RemoteDesktop portal, in the focused field of
// another Wayland client; the cancel shortcut throws a recording away; the show shortcut brings
// the window forward.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/command.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/service_requests.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kText = "Xin chào từ Orlune trên Wayland.";

// Feeds the virtual microphone a quiet tone in real time, 100 ms at a time, for the whole test.
class Microphone {
 public:
  Microphone() {
    thread_ = std::thread([this, fifo = harness_env("ORLUNE_TEST_MIC_FIFO")] {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      std::vector<std::int16_t> chunk(1600);
      std::uint64_t n = 0;
      while (!stop_) {
        for (auto& s : chunk)
          s = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * double(n++) / 16000));
        const auto bytes = static_cast<ssize_t>(chunk.size() * 2);
        if (fd >= 0 && write(fd, chunk.data(), chunk.size() * 2) == bytes) ++accepted_;
        std::this_thread::sleep_for(100ms);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~Microphone() {
    stop_ = true;
    thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

// Publishes the status events the page hears and whether the microphone is open as the page
// title, which the program's test hooks log.
constexpr const char* kProbe = R"JS(
(() => {
  const b = window.__ORLUNE__;
  const record = { statuses: [], recording: false, ready: false };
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
    setInterval(async () => {
      const now = await b.invoke("is_recording");
      if (now !== record.recording) { record.recording = now; publish(); }
    }, 100);
  })();
})();
)JS";

using Status = std::pair<std::string, std::string>;
const Status kListening{"listening", "Recording… press the hotkey to stop"};
const Status kCancelled{"idle", "Đã hủy ghi âm"};

std::vector<Status> statuses(const Program& app) {
  std::vector<Status> out;
  if (auto record = app.hooks().probe(); record && record->contains("statuses"))
    for (const auto& s : (*record)["statuses"]) out.emplace_back(s[0], s[1]);
  return out;
}

// Presses one of the program's shortcuts the way the desktop does: KWin's shortcut service
// keeps the portal's shortcuts as a component named after the session token.
void press(const std::string& shortcut) {
  auto done = run_command(
      "gdbus call --session --dest org.kde.kglobalaccel --object-path /component/orlune "
      "--method org.kde.kglobalaccel.Component.invokeShortcut " +
      shortcut);
  ASSERT_EQ(done.status, 0) << done.out;
}

bool shortcuts_bound() {
  return command_output(
             "gdbus call --session --dest org.kde.kglobalaccel --object-path "
             "/component/orlune --method "
             "org.kde.kglobalaccel.Component.shortcutNames 2>/dev/null")
             .find("'record'") != std::string::npos;
}

// Runs `code` in KWin's scripting, which sees every window with its process id.
void run_kwin_script(const std::string& code) {
  static int scripts = 0;
  const std::string name = "orlune_test_" + std::to_string(++scripts);
  const fs::path script = test_root() / (name + ".js");
  write_file(script, code);
  auto loaded = run_command(
      "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
      "org.kde.kwin.Scripting.loadScript " +
      shell_quoted(script.string()) + " " + name);
  std::string id;
  for (char c : loaded.out)
    if (c >= '0' && c <= '9') id += c;
  ASSERT_FALSE(id.empty()) << loaded.out;
  auto ran = run_command("gdbus call --session --dest org.kde.KWin --object-path /" + id +
                         " --method org.kde.kwin.Script.run");
  ASSERT_EQ(ran.status, 0) << ran.out;
  (void)run_command(
      "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
      "org.kde.kwin.Scripting.unloadScript " +
      name);
}

std::string for_windows_of(pid_t pid, const std::string& action) {
  return "workspace.clientList().forEach(function (c) { if (c.pid == " + std::to_string(pid) +
         ") " + action + "; });\n";
}

class WaylandDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(target_), "Paste target");
    gtk_window_set_default_size(GTK_WINDOW(target_), 500, 80);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(target_), entry_);
    gtk_widget_show_all(target_);
  }

  void SetUp() override {
    fs::create_directories(data_dir);
    write_file(data_dir / "settings.json",
               json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}}.dump());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    off_main([] {
      return run_command(
          "printf '%s' e2e-token | secret-tool store --label=Orlune application "
          "app.orlune.desktop key session_token");
    });
  }

  static bool page_shows(const Program& app, const Status& status) {
    return pump_until([&] {
      auto all = statuses(app);
      return !all.empty() && all.back() == status;
    });
  }

  static bool page_sees_recording(const Program& app, bool recording) {
    return pump_until([&] {
      auto record = app.hooks().probe();
      return record && record->value("recording", !recording) == recording;
    });
  }

  void focus_paste_target() {
    off_main([] { run_kwin_script(for_windows_of(getpid(), "workspace.activeClient = c")); });
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until(
        [] { return gtk_window_is_active(GTK_WINDOW(target_)) && gtk_widget_has_focus(entry_); }));
  }

  fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  Microphone microphone;
  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

TEST_F(WaylandDictation, ShortcutsRecordUploadCopyPasteCancelAndShow) {
  Program app({.name = "wayland", .page_script = kProbe});
  ASSERT_TRUE(pump_until([&] {
    auto record = app.hooks().probe();
    return record && record->value("ready", false);
  })) << app.hooks().log()
      << app.err();
  ASSERT_TRUE(pump_until([] { return off_main(shortcuts_bound); })) << app.err();
  focus_paste_target();

  press("record");
  ASSERT_TRUE(page_shows(app, kListening)) << testing::PrintToString(statuses(app)) << app.err();
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  const int before = microphone.accepted();
  ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));

  // The second press uploads; the text reaches the clipboard although the program's window
  // never had the focus, and the paste keystroke types it into the focused field.
  press("record");
  ASSERT_TRUE(page_shows(app, {"idle", std::string("Pasted: ") + kText}))
      << testing::PrintToString(statuses(app)) << app.err();
  EXPECT_EQ(transcriptions_received().size(), 1u);
  EXPECT_EQ(off_main([] { return run_command("wl-paste --no-newline").out; }), kText);
  EXPECT_TRUE(pump_until([] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == kText;
  })) << gtk_entry_get_text(GTK_ENTRY(entry_));

  // Cancel throws the recording away: nothing more is uploaded.
  ASSERT_TRUE(page_sees_recording(app, false));
  press("record");
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  press("cancel");
  ASSERT_TRUE(page_shows(app, kCancelled)) << testing::PrintToString(statuses(app));
  EXPECT_EQ(transcriptions_received().size(), 1u);

  // The show shortcut brings the minimised window back and gives it the focus, which KWin
  // grants a shortcut's window only when it is mapped afresh.
  focus_paste_target();
  off_main([&] { run_kwin_script(for_windows_of(app.pid(), "c.minimized = true")); });
  ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(target_)));
  press("show");
  EXPECT_TRUE(pump_until([] { return !gtk_window_is_active(GTK_WINDOW(target_)); }));

  EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace orlune::test
