// services: gnome pulse keyring fake-service
// Dictation by shortcut on GNOME 48 (headless GNOME Shell with its portals) as a user there
// meets it: GNOME asks once to add the shortcuts and once to share the keyboard for the paste,
// and support/gnome_dialogs.py answers both at the keyboard. Keys are typed through Mutter's
// own RemoteDesktop API, so F9 reaches the program through the shortcut GNOME bound, while the
// test's own GTK window has the focus: the text lands on the clipboard and in that window's
// field; F8 throws a recording away; Control+Alt+S brings the window forward. Where the keyboard
// is refused, the text is only copied and nothing is pasted. A later launch restores the shared
// session without asking, and with the clipboard given back the user's earlier copy returns
// once the field has taken the text. A field the accessibility tree calls a terminal gets the
// terminals' paste chord.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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
using nlohmann::json;

constexpr const char* kText = "Xin chào từ Orlune trên GNOME.";
constexpr std::uint32_t kF8 = 0xffc5, kF9 = 0xffc6, kControl = 0xffe3, kAlt = 0xffe9, kS = 0x73;

// Types through Mutter's own remote-desktop session, which the compositor takes as the user's
// keyboard (no consent asked): the shell's shortcuts see these keys.
class MutterKeyboard {
 public:
  MutterKeyboard() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                             "CreateSession", nullptr);
    if (!created) return;
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    path_ = path;
    g_variant_unref(created);
    session("Start", nullptr);
  }
  ~MutterKeyboard() {
    if (!path_.empty()) session("Stop", nullptr);
    if (bus_) g_object_unref(bus_);
  }
  MutterKeyboard(const MutterKeyboard&) = delete;
  MutterKeyboard& operator=(const MutterKeyboard&) = delete;

  bool ready() const { return !path_.empty(); }

  // Presses the keys in order and releases them the other way round: one key or a chord.
  void press(std::initializer_list<std::uint32_t> keysyms) {
    for (auto keysym : keysyms)
      session("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE));
    for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it)
      session("NotifyKeyboardKeysym", g_variant_new("(ub)", *it, FALSE));
  }

 private:
  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop",
                                                  path.c_str(), interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  void session(const char* method, GVariant* args) {
    if (GVariant* reply = call(path_, "org.gnome.Mutter.RemoteDesktop.Session", method, args))
      g_variant_unref(reply);
  }

  GDBusConnection* bus_;
  std::string path_;
};

// support/gnome_dialogs.py for as long as it lives, answering each "TITLE=BUTTON".
class DialogAnswers {
 public:
  explicit DialogAnswers(const std::vector<std::string>& answers)
      : log_(test_root() / ("dialogs-" + std::to_string(++runs_) + ".log")) {
    std::string command = "python3 " +
                          shell_quoted(ORLUNE_SOURCE_DIR "/tests/support/gnome_dialogs.py") + " " +
                          shell_quoted(log_.string());
    for (const auto& answer : answers) command += " " + shell_quoted(answer);
    pid_ = std::stoi(
        command_output(command + " >/dev/null 2>>" + shell_quoted(log_.string()) + " & echo $!"));
  }
  ~DialogAnswers() { kill(pid_, SIGTERM); }
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;

  std::string log() const { return fs::exists(log_) ? read_file(log_) : ""; }
  bool answered(const std::string& title) const {
    return log().find("answered '" + title + "'") != std::string::npos;
  }

 private:
  static inline int runs_ = 0;
  fs::path log_;
  pid_t pid_ = -1;
};

std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

class GnomeDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("ORLUNE_TEST_SKIP")) return;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
    // GNOME grants the shortcuts to an application it can name: the desktop entry, whose Exec
    // resolves to the program under test.
    const fs::path applications = fs::path(harness_env("XDG_DATA_HOME")) / "applications";
    fs::create_directories(applications);
    write_file(applications / "app.orlune.desktop",
               "[Desktop Entry]\nType=Application\nName=Orlune\nExec=" + program_path().string() +
                   " %u\nTerminal=false\n");
    auto target = show_paste_target();
    target_ = target.window;
    entry_ = target.entry;
  }

  void SetUp() override {
    if (const char* reason = std::getenv("ORLUNE_TEST_SKIP")) GTEST_SKIP() << reason;
    // A launch of its own each time: no restore token, so GNOME asks for the keyboard again.
    data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
    fs::remove_all(data_dir);
    fs::create_directories(data_dir);
    write_file(data_dir / "settings.json",
               json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}}.dump());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    ASSERT_TRUE(store_session_token());
    ASSERT_TRUE(keyboard.emplace().ready());
  }

  // GNOME focuses a window when it is mapped; a present without the user's activation token
  // only marks it as wanting attention.
  static void focus_paste_target() {
    if (!gtk_window_is_active(GTK_WINDOW(target_))) {
      gtk_widget_hide(target_);
      gtk_widget_show_all(target_);
    }
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until(
        [] { return gtk_window_is_active(GTK_WINDOW(target_)) && gtk_widget_has_focus(entry_); }));
  }

  static std::string entry_text() { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  // The page listens and the desktop has answered the shortcuts' registration: until the user
  // added them in GNOME's dialog, F9 is only a key.
  static void wait_until_ready(Program& app) {
    ASSERT_TRUE(pump_until([&] {
      auto record = app.hooks().probe();
      return record && record->value("ready", false);
    })) << app.hooks().log()
        << app.err();
  }

  // F9 with the test's window focused starts a recording that the microphone feeds.
  void start_recording_by_shortcut(Program& app) {
    ASSERT_NO_FATAL_FAILURE(wait_until_ready(app));
    ASSERT_NO_FATAL_FAILURE(focus_paste_target());
    keyboard->press({kF9});
    ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
    ASSERT_TRUE(page_shows(app, kListening)) << testing::PrintToString(page_statuses(app));
    const int before = microphone.accepted();
    ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));
  }

  // F9 again: the upload, and the text pasted into the focused field.
  void dictate_until_pasted(Program& app) {
    ASSERT_NO_FATAL_FAILURE(start_recording_by_shortcut(app));
    keyboard->press({kF9});
    ASSERT_TRUE(page_shows(app, {"idle", std::string("Pasted: ") + kText}))
        << testing::PrintToString(page_statuses(app)) << app.err();
  }

  fs::path data_dir;
  ToneMicrophone microphone;
  std::optional<MutterKeyboard> keyboard;
  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

TEST_F(GnomeDictation, RefusedKeyboardLeavesTheTextCopiedAndPastesNothingStale) {
  const auto uploads = transcriptions_received().size();
  DialogAnswers dialogs({"Add Keyboard Shortcuts=Add", "Remote Desktop=Cancel"});
  Program app(with_status_probe("gnome-refused"));
  ASSERT_NO_FATAL_FAILURE(wait_until_ready(app)) << dialogs.log();
  // What the clipboard held before, which a paste after a failed clipboard write would type.
  ASSERT_NO_FATAL_FAILURE(focus_paste_target());
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "stale clipboard", -1);
  ASSERT_TRUE(pump_until([] { return clipboard_text() == "stale clipboard"; }));
  ASSERT_NO_FATAL_FAILURE(start_recording_by_shortcut(app)) << dialogs.log();
  keyboard->press({kF9});

  // Either the text is on the clipboard and said to be only copied, or no clipboard could be
  // set and the status says so; never "Pasted", and the field gets nothing.
  ASSERT_TRUE(pump_until([&] {
    auto statuses = page_statuses(app);
    return !statuses.empty() &&
           (statuses.back().first == "idle" || statuses.back().first == "error");
  })) << testing::PrintToString(page_statuses(app));
  const Status last = page_statuses(app).back();
  if (last.first == "error") {
    EXPECT_EQ(last.second.rfind("Clipboard error: ", 0), 0u) << last.second;
  } else {
    EXPECT_EQ(last, Status("idle", std::string("Copied: ") + kText));
    EXPECT_TRUE(pump_until([&] { return dialogs.answered("Remote Desktop"); })) << dialogs.log();
    EXPECT_EQ(clipboard_text(), kText);
  }
  EXPECT_EQ(transcriptions_received().size(), uploads + 1);
  pump_for(std::chrono::seconds(1));
  EXPECT_EQ(entry_text(), "");
}

TEST_F(GnomeDictation, ShortcutsRecordUploadCopyPasteCancelAndShow) {
  const auto uploads = transcriptions_received().size();
  DialogAnswers dialogs(
      {"Add Keyboard Shortcuts=Add", "Remote Desktop=Allow Remote Interaction+Share"});
  Program app(with_status_probe("gnome"));
  // The second press uploads; the text reaches the clipboard although the program's window
  // never had the focus, and the paste keystroke, once GNOME's consent is given, types it into
  // the focused field.
  ASSERT_NO_FATAL_FAILURE(dictate_until_pasted(app)) << dialogs.log();
  // The answerer notes its answer after the press that the paste may already have followed.
  EXPECT_TRUE(pump_until([&] { return dialogs.answered("Remote Desktop"); })) << dialogs.log();
  EXPECT_EQ(transcriptions_received().size(), uploads + 1);
  EXPECT_TRUE(pump_until([] { return entry_text() == kText; })) << entry_text();
  EXPECT_EQ(clipboard_text(), kText);

  // F8 throws the recording away: nothing more is uploaded.
  ASSERT_TRUE(page_sees_recording(app, false));
  keyboard->press({kF9});
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  keyboard->press({kF8});
  ASSERT_TRUE(page_shows(app, kCancelled)) << testing::PrintToString(page_statuses(app));
  EXPECT_EQ(transcriptions_received().size(), uploads + 1);

  // The show shortcut takes the focus from the test's window to the program's.
  ASSERT_NO_FATAL_FAILURE(focus_paste_target());
  keyboard->press({kControl, kAlt, kS});
  EXPECT_TRUE(pump_until([] { return !gtk_window_is_active(GTK_WINDOW(target_)); }));

  EXPECT_EQ(app.err(), "");
}

TEST_F(GnomeDictation, ALaterLaunchPastesWithoutAskingAndGivesTheEarlierClipboardBack) {
  write_file(
      data_dir / "settings.json",
      json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}, {"restoreClipboard", true}}.dump());
  // The user's own copy, made in the focused window before each dictation.
  const auto dictate_over_a_copy = [&](Program& app, const std::string& copied) {
    ASSERT_NO_FATAL_FAILURE(focus_paste_target());
    gtk_entry_set_text(GTK_ENTRY(entry_), "");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.c_str(), -1);
    ASSERT_TRUE(pump_until([&] { return clipboard_text() == copied; }));
    ASSERT_NO_FATAL_FAILURE(dictate_until_pasted(app));
    EXPECT_TRUE(pump_until([] { return entry_text() == kText; })) << entry_text();
    EXPECT_TRUE(pump_until([&] { return clipboard_text() == copied; })) << clipboard_text();
  };
  {
    DialogAnswers dialogs(
        {"Add Keyboard Shortcuts=Add", "Remote Desktop=Allow Remote Interaction+Share"});
    Program app(with_status_probe("gnome-first-launch"));
    ASSERT_NO_FATAL_FAILURE(dictate_over_a_copy(app, "copied before the first dictation"))
        << dialogs.log();
    EXPECT_TRUE(dialogs.answered("Remote Desktop")) << dialogs.log();
  }
  ASSERT_TRUE(fs::exists(data_dir / "paste-restore-token"));

  // Nothing answers a "Remote Desktop" dialog now: the paste can only come through the
  // restored session.
  DialogAnswers dialogs({"Add Keyboard Shortcuts=Add"});
  Program app(with_status_probe("gnome-later-launch"));
  ASSERT_NO_FATAL_FAILURE(dictate_over_a_copy(app, "copied before the second dictation"))
      << dialogs.log();
  EXPECT_EQ(app.err(), "");
}

// Wayland tells no program which window has the focus; the accessibility tree does. A field
// that says it is a terminal gets the terminals' paste chord, Control+Shift+V.
TEST_F(GnomeDictation, AFocusedTerminalGetsTheTerminalsPasteChord) {
  struct Chords {
    static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
      if (key->keyval != GDK_KEY_v && key->keyval != GDK_KEY_V) return FALSE;
      std::string chord;
      if (key->state & GDK_CONTROL_MASK) chord += "Control+";
      if (key->state & GDK_SHIFT_MASK) chord += "Shift+";
      if (key->state & GDK_MOD1_MASK) chord += "Alt+";
      static_cast<std::vector<std::string>*>(data)->push_back(chord + "V");
      return TRUE;  // a terminal would paste; the field only notes the chord
    }
  };
  // The field is a terminal for this test only, whatever way it ends.
  struct AsTerminal {
    AsTerminal(GtkWidget* widget, std::vector<std::string>* chords)
        : field(widget),
          accessible(gtk_widget_get_accessible(widget)),
          role(atk_object_get_role(accessible)),
          handler(
              g_signal_connect(widget, "key-press-event", G_CALLBACK(&Chords::on_key), chords)) {
      atk_object_set_role(accessible, ATK_ROLE_TERMINAL);
    }
    ~AsTerminal() {
      g_signal_handler_disconnect(field, handler);
      atk_object_set_role(accessible, role);
    }
    AsTerminal(const AsTerminal&) = delete;
    AsTerminal& operator=(const AsTerminal&) = delete;
    GtkWidget* field;
    AtkObject* accessible;
    AtkRole role;
    gulong handler;
  };
  std::vector<std::string> chords;
  AsTerminal terminal(entry_, &chords);

  DialogAnswers dialogs(
      {"Add Keyboard Shortcuts=Add", "Remote Desktop=Allow Remote Interaction+Share"});
  Program app(with_status_probe("gnome-terminal"));
  ASSERT_NO_FATAL_FAILURE(dictate_until_pasted(app)) << dialogs.log();
  EXPECT_TRUE(pump_until([&] { return !chords.empty(); }));
  EXPECT_EQ(chords, std::vector<std::string>{"Control+Shift+V"});
}

}  // namespace
}  // namespace orlune::test
