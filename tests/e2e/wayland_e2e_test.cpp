// services: wayland pulse keyring fake-service
// The dictation by shortcut on a Wayland session (headless KWin with the KDE portals): the
// record shortcut, pressed through KWin's own shortcut service, records and uploads; the text
// lands on the Wayland clipboard and, through the RemoteDesktop portal, in the focused field of
// another Wayland client; the cancel shortcut throws a recording away; the show shortcut brings
// the window forward. The command line a desktop's own shortcut runs does what the record
// shortcut does.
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
#include "support/dictation_page.h"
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

// KWin's shortcut service keeps the portal's shortcuts as a component named after the
// application id where the portal knows one (Plasma 6 with the host Registry) and after the
// session token otherwise (Plasma 5.27): the component that has the "record" shortcut; "" while
// none has it.
std::string shortcuts_component() {
  const std::string listed = command_output(
      "gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel --method "
      "org.kde.KGlobalAccel.allComponents 2>/dev/null");
  for (std::size_t at = listed.find("'/component/"); at != std::string::npos;
       at = listed.find("'/component/", at + 1)) {
    const std::string path = listed.substr(at + 1, listed.find('\'', at + 1) - at - 1);
    if (command_output("gdbus call --session --dest org.kde.kglobalaccel --object-path " + path +
                       " --method org.kde.kglobalaccel.Component.shortcutNames 2>/dev/null")
            .find("'record'") != std::string::npos)
      return path;
  }
  return "";
}

// Presses one of the program's shortcuts the way the desktop does.
void press(const std::string& shortcut) {
  static const std::string component = shortcuts_component();
  ASSERT_FALSE(component.empty());
  auto done =
      run_command("gdbus call --session --dest org.kde.kglobalaccel --object-path " + component +
                  " --method org.kde.kglobalaccel.Component.invokeShortcut " + shortcut);
  ASSERT_EQ(done.status, 0) << done.out;
}

bool shortcuts_bound() {
  return !shortcuts_component().empty();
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
  // The script's object: /Scripting/Script<id> on KWin 6, /<id> on 5.27.
  auto ran =
      run_command("gdbus call --session --dest org.kde.KWin --object-path /Scripting/Script" + id +
                  " --method org.kde.kwin.Script.run 2>&1");
  if (ran.status != 0)
    ran = run_command("gdbus call --session --dest org.kde.KWin --object-path /" + id +
                      " --method org.kde.kwin.Script.run 2>&1");
  ASSERT_EQ(ran.status, 0) << ran.out;
  (void)run_command(
      "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
      "org.kde.kwin.Scripting.unloadScript " +
      name);
}

// KWin 6 names windows what 5.27 called clients.
std::string for_windows_of(pid_t pid, const std::string& action) {
  return "(workspace.windowList ? workspace.windowList() : workspace.clientList())"
         ".forEach(function (c) { if (c.pid == " +
         std::to_string(pid) + ") " + action + "; });\n";
}

constexpr const char* kActivate =
    "if (workspace.windowList) workspace.activeWindow = c; else workspace.activeClient = c";

// Plasma 6 asks for the RemoteDesktop consent in a dialog whose QML comes with
// plasma-workspace, which the headless session does not have. The user's "Allow" stands here
// as the grant KDE's backend reads for unattended use (the "kde-authorized" table of the
// permission store, for the application id the portal names the program by: "" here, where no
// app.orlune.desktop is installed, "app.orlune" where one is). KDE 5.27 asks nothing and reads
// no such table.
void allow_remote_desktop() {
  for (const char* id : {"''", "app.orlune"}) {
    auto granted = run_command(
        "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
        "/org/freedesktop/impl/portal/PermissionStore --method "
        "org.freedesktop.impl.portal.PermissionStore.SetPermission kde-authorized true "
        "remote-desktop " +
        std::string(id) + " \"['yes']\" 2>&1");
    ASSERT_EQ(granted.status, 0) << granted.out;
  }
}

class WaylandDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    allow_remote_desktop();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
    auto target = show_paste_target();
    target_ = target.window;
    entry_ = target.entry;
  }

  void SetUp() override {
    fs::create_directories(data_dir);
    write_file(data_dir / "settings.json",
               json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}}.dump());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    ASSERT_TRUE(store_session_token());
  }

  void focus_paste_target() {
    off_main([] { run_kwin_script(for_windows_of(getpid(), kActivate)); });
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until(
        [] { return gtk_window_is_active(GTK_WINDOW(target_)) && gtk_widget_has_focus(entry_); }));
  }

  fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  ToneMicrophone microphone;
  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

TEST_F(WaylandDictation, ShortcutsRecordUploadCopyPasteCancelAndShow) {
  Program app(with_status_probe("wayland"));
  ASSERT_TRUE(pump_until([&] {
    auto record = app.hooks().probe();
    return record && record->value("ready", false);
  })) << app.hooks().log()
      << app.err();
  ASSERT_TRUE(pump_until([] { return off_main(shortcuts_bound); })) << app.err();
  focus_paste_target();

  press("record");
  ASSERT_TRUE(page_shows(app, kListening))
      << testing::PrintToString(page_statuses(app)) << app.err();
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  const int before = microphone.accepted();
  ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));

  // The second press uploads; the text reaches the clipboard although the program's window
  // never had the focus, and the paste keystroke types it into the focused field.
  press("record");
  ASSERT_TRUE(page_shows(app, {"idle", std::string("Pasted: ") + kText}))
      << testing::PrintToString(page_statuses(app)) << app.err();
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
  ASSERT_TRUE(page_shows(app, kCancelled)) << testing::PrintToString(page_statuses(app));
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

// `orlune --toggle-recording`, as a desktop's own shortcut runs it, hands the request to the
// running program over the session bus like on X11, and the dictation pastes as the shortcut's.
TEST_F(WaylandDictation, TheCommandLineTogglesADictationAsTheRecordShortcutDoes) {
  Program app(with_status_probe("wayland-command-line"));
  ASSERT_TRUE(page_ready(app)) << app.hooks().log() << app.err();
  focus_paste_target();
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  const auto uploads = transcriptions_received().size();
  const auto toggle = [] {
    Program later({.name = "toggle", .args = {"--toggle-recording"}});
    auto status = later.wait_exit();
    EXPECT_EQ(later.err(), "");
    return status;
  };

  ASSERT_EQ(toggle(), 0);
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  const int before = microphone.accepted();
  ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));
  ASSERT_EQ(toggle(), 0);
  ASSERT_TRUE(page_shows(app, {"idle", std::string("Pasted: ") + kText}))
      << testing::PrintToString(page_statuses(app)) << app.err();
  EXPECT_EQ(transcriptions_received().size(), uploads + 1);
  EXPECT_TRUE(pump_until([] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == kText;
  })) << gtk_entry_get_text(GTK_ENTRY(entry_));
  EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace orlune::test
