// services: xvfb
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/paste.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/x11/xtest_keys.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/main_loop.h"

namespace orlune::platform::linux {
namespace {

using test::off_main;
using test::pump_until;
using test::run_command;

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until(
        [] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); }));
  }

  static std::string entry_text() { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  // Without a window manager, presenting does not take the focus from another program's window.
  static void focus_entry() {
    gtk_window_set_title(GTK_WINDOW(window_), "paste-target-entry");
    ASSERT_EQ(off_main([] {
                return run_command(
                           "xdotool search --sync --name '^paste-target-entry$' windowfocus --sync")
                    .status;
              }),
              0);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until(
        [] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); }));
  }

  static inline GtkWidget* window_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
  GtkClipboard clipboard_{make_ref<GlibMainThread>()};
};

TEST_F(Desktop, ClipboardTextIsReadableByOtherPrograms) {
  for (const std::string& text :
       {std::string("Xin chào — thế giới\nsecond line"), std::string(70000, 'x'), std::string()}) {
    auto set = off_main([&] { return clipboard_.set_text(text); });
    ASSERT_TRUE(set) << set.error();
    auto read = off_main([] { return run_command("xclip -o -selection clipboard"); });
    EXPECT_EQ(read.out, text);
  }
}

TEST_F(Desktop, AClipboardThatNeedsTheFocusRefusesWithoutItAndKeepsTheOldText) {
  GtkClipboard focused_only{make_ref<GlibMainThread>(), GtkClipboard::Reach::WhileFocused};
  auto set = off_main([&] { return focused_only.set_text("with the focus"); });
  ASSERT_TRUE(set) << set.error();

  // Another program's window takes the keyboard focus.
  const std::string other =
      run_command("xclock -title other-program >/dev/null 2>&1 & echo $!").out;
  auto focused = off_main([] {
    return run_command("xdotool search --sync --name '^other-program$' windowfocus --sync");
  });
  ASSERT_EQ(focused.status, 0) << focused.out;
  ASSERT_TRUE(pump_until([] { return !gtk_window_is_active(GTK_WINDOW(window_)); }));
  set = off_main([&] { return focused_only.set_text("without it"); });
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "the desktop lets no program set the clipboard without the keyboard focus");
  EXPECT_EQ(off_main([] { return run_command("xclip -o -selection clipboard"); }).out,
            "with the focus");

  run_command("kill " + other);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(entry_);
  ASSERT_TRUE(pump_until(
      [] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); }));
}

TEST_F(Desktop, PasteTypesTheClipboardIntoTheFocusedFieldInEveryLayout) {
  test::FakeShell shell;
  auto app = shell.handle();
  app.keys = make_ref<XTestKeySynthesizerFactory>();
  // Dvorak puts "v" on another key than QWERTY; German swaps other letters.
  for (const char* layout : {"us", "us -variant dvorak", "de"}) {
    ASSERT_EQ(off_main([&] { return run_command(std::string("setxkbmap ") + layout).status; }), 0);
    gtk_entry_set_text(GTK_ENTRY(entry_), "");
    std::string text = std::string("pasted in ") + layout + " ✓";
    ASSERT_TRUE(off_main([&] { return clipboard_.set_text(text); }));

    off_main([&] { paste(app); });
    EXPECT_TRUE(pump_until([&] { return entry_text() == text; }))
        << layout << ": the field holds \"" << entry_text() << "\"";
    // Control must not stay down after the paste.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    EXPECT_TRUE(pump_until([&] {
      return (gdk_keymap_get_modifier_state(keymap) & GDK_CONTROL_MASK) == 0;
    })) << layout;
  }
  ASSERT_EQ(off_main([] { return run_command("setxkbmap us").status; }), 0);
}

// An xterm whose shell writes what it receives, byte for byte, to a file. xterm pastes the
// CLIPBOARD only with translations its users add; these are the ones other terminals have.
struct XtermTarget {
  std::string title = "paste-target-xterm";
  std::filesystem::path received;
  std::string pid;

  explicit XtermTarget(std::filesystem::path file) : received(std::move(file)) {
    const std::string translations =
        "XTerm*VT100.translations: #override \\n"
        "Ctrl Shift <Key>V: insert-selection(CLIPBOARD) \\n"
        "Shift <Key>Insert: insert-selection(CLIPBOARD)";
    pid = run_command("xterm -xrm " + test::shell_quoted(translations) + " -title " + title +
                      " -e sh -c " +
                      test::shell_quoted("stty raw -echo; exec cat > " + received.string()) +
                      " >/dev/null 2>&1 & echo $!")
              .out;
  }
  ~XtermTarget() { run_command("kill " + pid); }
  std::string text() const { return test::read_file(received); }
};

// Every way of pasting into the two kinds of target: the text arrives wherever the target
// takes those keys, and "auto" picks the keys that work in each.
TEST_F(Desktop, EachMethodPastesIntoTheTargetsThatTakeIt) {
  test::FakeShell shell;
  auto app = shell.handle();
  app.keys = make_ref<XTestKeySynthesizerFactory>();
  XtermTarget xterm(shell.data_dir / "received");
  ASSERT_EQ(off_main([&] {
              return run_command("xdotool search --sync --name '^" + xterm.title + "$'").status;
            }),
            0);
  struct Case {
    bool into_xterm;
    const char* method;
    bool arrives;
  };
  const Case cases[] = {
      {false, "auto", true},   {false, "ctrl-v", true},      {false, "shift-insert", true},
      {true, "auto", true},    {true, "ctrl-shift-v", true}, {true, "shift-insert", true},
      {true, "ctrl-v", false},  // a terminal takes Control+V as a key of its own
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string text = std::string("dán ") + c.method + " #" + std::to_string(++round);
    const std::string target = c.into_xterm ? "xterm" : "entry";
    ASSERT_TRUE(off_main([&] { return clipboard_.set_text(text); }));
    const std::string before = xterm.text();
    gtk_entry_set_text(GTK_ENTRY(entry_), "");
    if (c.into_xterm) {
      ASSERT_EQ(
          off_main([&] {
            return run_command("xdotool search --name '^" + xterm.title + "$' windowfocus --sync")
                .status;
          }),
          0);
    } else {
      focus_entry();
    }

    off_main([&] { paste(app, c.method); });
    auto received = [&] {
      return c.into_xterm ? xterm.text().substr(before.size()) : entry_text();
    };
    if (c.arrives) {
      EXPECT_TRUE(pump_until([&] { return received() == text; }))
          << target << " × " << c.method << ": got \"" << received() << "\"";
    } else {
      // What the terminal got instead is Control+V's own byte.
      EXPECT_TRUE(pump_until([&] { return received() == "\x16"; }))
          << target << " × " << c.method << ": got \"" << received() << "\"";
    }
  }
  focus_entry();
}

// A user still holding Alt (of a Ctrl+Alt hotkey, say) would turn Control+V into
// Control+Alt+V, another shortcut: the paste waits for the key and, after its bound, lets it go
// itself.
TEST_F(Desktop, AHeldAltDoesNotTurnThePasteIntoAShortcut) {
  test::FakeShell shell;
  auto app = shell.handle();
  app.keys = make_ref<XTestKeySynthesizerFactory>();
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  focus_entry();
  ASSERT_TRUE(off_main([&] { return clipboard_.set_text("không phải phím tắt"); }));

  ASSERT_EQ(off_main([] { return run_command("xdotool keydown alt").status; }), 0);
  off_main([&] { paste(app, "ctrl-v", shell::kModControl | shell::kModAlt); });
  EXPECT_TRUE(pump_until([&] { return entry_text() == "không phải phím tắt"; }))
      << "the field holds \"" << entry_text() << "\"";
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  EXPECT_TRUE(pump_until([&] {
    return (gdk_keymap_get_modifier_state(keymap) & (GDK_MOD1_MASK | GDK_CONTROL_MASK)) == 0;
  }));
  (void)off_main([] { return run_command("xdotool keyup alt").status; });
}

// Another program owns the clipboard with `text` (xclip serves it until something else takes
// the selection).
void another_program_copies(const std::string& text) {
  ASSERT_EQ(off_main([&] {
              return run_command("printf %s " + test::shell_quoted(text) +
                                 " | xclip -selection clipboard >/dev/null 2>&1")
                  .status;
            }),
            0);
}

std::string clipboard_text() {
  return off_main([] { return run_command("xclip -o -selection clipboard").out; });
}

// Peers put the old contents back a fixed time after setting the text, and a slow target then
// pastes the old contents. Here they come back only after the paste target has read the text.
TEST_F(Desktop, TheEarlierClipboardComesBackOnlyAfterALateTargetReadTheText) {
  another_program_copies("trước khi đọc");
  auto lent = off_main([&] { return clipboard_.lend_text("văn bản đọc"); });
  ASSERT_TRUE(lent) << lent.error();
  // A clipboard manager reads at once, before the paste: that read does not count.
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  (*lent)->paste_sent(std::chrono::seconds(5));

  test::pump_for(std::chrono::seconds(2));  // the target takes its time
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  EXPECT_TRUE(pump_until([] { return clipboard_text() == "trước khi đọc"; }))
      << "the clipboard holds \"" << clipboard_text() << "\"";
}

TEST_F(Desktop, AClipboardAnotherProgramSetMeanwhileIsNotOverwritten) {
  another_program_copies("trước khi đọc");
  auto lent = off_main([&] { return clipboard_.lend_text("văn bản đọc"); });
  ASSERT_TRUE(lent) << lent.error();
  (*lent)->paste_sent(std::chrono::seconds(5));
  // The target reads the text and another program copies right after, while the loan still
  // lets the read settle: only its look at the owner keeps the new copy.
  ASSERT_EQ(off_main([] {
              return run_command("xclip -o -selection clipboard >/dev/null && printf %s " +
                                 test::shell_quoted("chép sau đó") +
                                 " | xclip -selection clipboard >/dev/null 2>&1")
                  .status;
            }),
            0);
  test::pump_for(std::chrono::seconds(1));
  EXPECT_EQ(clipboard_text(), "chép sau đó");
}

// Starts a private X server with the given extra arguments; stops it when done. The server
// takes a free display itself and reports it once it accepts connections (`display` stays
// empty when it never did): a display chosen here could race another run's server.
struct PrivateXServer {
  pid_t pid = -1;
  std::string display;

  explicit PrivateXServer(std::vector<std::string> extra) {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten",
                                  "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray server if this test crashes
      close(ready[0]);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(ready[1]);
    // The display number and a line break; end of file if the server failed.
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    char c = 0;
    while (pid > 0 && poll(&readable, 1, static_cast<int>(test::kHangLimit.count())) > 0 &&
           read(ready[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(ready[0]);
    if (c == '\n' && !number.empty()) display = ":" + number;
  }
  ~PrivateXServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

TEST_F(Desktop, PasteReportsWhyItCannotTypeAndTypesNothing) {
  std::string own_display = std::getenv("DISPLAY");
  PrivateXServer without_xtest({"-extension", "XTEST"});
  ASSERT_FALSE(without_xtest.display.empty()) << "the private X server did not start";

  struct Case {
    std::string display;
    std::string expected_line;
  };
  for (const auto& c :
       {Case{":1999", "paste error: cannot open X display :1999\n"},
        Case{without_xtest.display, "paste error: the X display " + without_xtest.display +
                                        " has no XTEST extension for synthetic "
                                        "key events\n"}}) {
    test::FakeShell shell;
    auto app = shell.handle();
    app.keys = make_ref<XTestKeySynthesizerFactory>();
    gtk_entry_set_text(GTK_ENTRY(entry_), "");
    setenv("DISPLAY", c.display.c_str(), 1);
    testing::internal::CaptureStderr();
    paste(app);
    auto err = testing::internal::GetCapturedStderr();
    setenv("DISPLAY", own_display.c_str(), 1);
    EXPECT_EQ(err, c.expected_line);
  }
}

}  // namespace
}  // namespace orlune::platform::linux
