// services: bare-bus
// The clipboard through the Clipboard portal, inside the RemoteDesktop session the paste uses,
// against a portal that answers as GNOME 48's does (tests/support/fake_portal.py). The fake
// plays the compositor too: it asks for the text with SelectionTransfer and reads the pipe
// the program writes it into, and it plays the other clients: one that copies, one that quits, a
// paste target that reads late.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ref.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/portal/portal_clipboard.h"
#include "platform/linux/portal/portal_keys.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_portal.h"
#include "support/files.h"
#include "support/harness.h"

namespace orlune::platform::linux {
namespace {

// The clipboard asked when the portal cannot set it: GTK's, which needs the focus.
struct FallbackClipboard final : shell::Clipboard {
  explicit FallbackClipboard(std::optional<std::string> error) : refusal(std::move(error)) {}
  Status set_text(std::string_view text) override {
    if (refusal) return std::unexpected(*refusal);
    texts.emplace_back(text);
    return {};
  }
  std::optional<std::string> refusal;
  std::vector<std::string> texts;
};

// What a reader asking for `mime_type` gets: whether the program wrote it, and the text.
std::string transfer(const std::string& mime_type) {
  auto read = test::fake_portal_call("Transfer", test::shell_quoted(mime_type));
  EXPECT_EQ(read.status, 0) << read.out;
  return read.out;
}

std::string gvariant_text(const std::string& text) {
  return "(true, '" + text + "')\n";
}

// What a paste target asking for `mime_type` reads from whoever owns the clipboard.
std::string paste(const std::string& mime_type) {
  auto read = test::fake_portal_call("Paste", test::shell_quoted(mime_type));
  EXPECT_EQ(read.status, 0) << read.out;
  return read.out;
}

// Another client copies `contents` (a GVariant a{ss} of type to text, in gdbus's syntax).
void copy(const std::string& contents) {
  ASSERT_EQ(test::fake_portal_call("Copy", test::shell_quoted(contents)).status, 0);
}

constexpr auto kLongEnough = std::chrono::milliseconds(600);  // past the settle after a read
// Between a copy and the end of a dictation: the portal's word of the copy reaches the program
// on a thread of its own meanwhile.
constexpr auto kUserPause = std::chrono::milliseconds(500);

class ClipboardPortal : public ::testing::Test {
 protected:
  std::string log =
      (test::test_root() /
       ("portal-calls-" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"))
          .string();
  std::filesystem::path token_file = test::test_root() / "paste-restore-token";
};

TEST_F(ClipboardPortal, TheTextReachesReadersInTheSessionThePasteSharesUntilAnotherClientTakesIt) {
  test::FakePortal portal(log);
  ASSERT_TRUE(portal.ready());
  auto remote = make_ref<PortalRemoteSession>(token_file, true);
  auto fallback = std::make_shared<FallbackClipboard>(std::nullopt);
  PortalClipboard clipboard(remote, Ref<shell::Clipboard>(fallback));

  // Larger than a pipe's buffer: the reader drains it while the program writes.
  const std::string long_text(70000, 'x');
  for (const std::string& text :
       {std::string(), long_text, std::string("Xin chào — thế giới, second line")}) {
    auto set = clipboard.set_text(text);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(transfer("text/plain;charset=utf-8"), gvariant_text(text));
  }
  EXPECT_EQ(transfer("UTF8_STRING"), gvariant_text("Xin chào — thế giới, second line"));
  EXPECT_TRUE(fallback->texts.empty());

  // The paste keystroke uses the same session: nothing more is asked of the desktop. (The
  // test's thread is the main one, where the keymap is read.)
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  PortalKeySynthesizerFactory keys(make_ref<GlibMainThread>(), remote);
  auto synthesizer = keys.create();
  ASSERT_TRUE(synthesizer) << synthesizer.error();
  const std::string set_selection =
      "SetSelection text/plain;charset=utf-8 text/plain UTF8_STRING TEXT STRING\n";
  ASSERT_TRUE((*synthesizer)->press(shell::PasteModifier::Control));
  ASSERT_TRUE((*synthesizer)->release(shell::PasteModifier::Control));
  std::string calls = test::read_file(log);
  const auto first = calls.find("CreateSession");
  ASSERT_NE(first, std::string::npos) << calls;
  EXPECT_EQ(calls.substr(first, calls.find(set_selection) + set_selection.size() - first),
            "CreateSession\nSelectDevices\nRequestClipboard\nStart\n" + set_selection);
  EXPECT_EQ(calls.find("CreateSession"), calls.rfind("CreateSession")) << calls;
  EXPECT_NE(calls.find("NotifyKeyboardKeycode 29 1\nNotifyKeyboardKeycode 29 0\n"),
            std::string::npos)
      << calls;
  EXPECT_EQ(test::read_file(token_file), "fake-restore-token");

  // Another client takes the selection: the program serves its text no more.
  ASSERT_EQ(test::fake_portal_call("TakeSelection").status, 0);
  EXPECT_EQ(transfer("text/plain"), "(false, '')\n");
  calls = test::read_file(log);
  EXPECT_NE(calls.find("TakeSelection\nSelectionWriteDone"), std::string::npos) << calls;
}

TEST_F(ClipboardPortal, ARefusedConsentLeavesTheFallbackOrAnHonestFailure) {
  test::FakePortal portal(log, "--refuse-remote-desktop");
  ASSERT_TRUE(portal.ready());
  auto remote = make_ref<PortalRemoteSession>(token_file, true);

  auto focused = std::make_shared<FallbackClipboard>(std::nullopt);
  PortalClipboard with_focus(remote, Ref<shell::Clipboard>(focused));
  ASSERT_TRUE(with_focus.set_text("while focused"));
  EXPECT_EQ(focused->texts, std::vector<std::string>{"while focused"});

  PortalClipboard without_focus(
      remote, make_ref<FallbackClipboard>("the desktop lets no program set the clipboard without "
                                          "the keyboard focus"));
  auto set = without_focus.set_text("nowhere");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "the desktop refused RemoteDesktop Start (cancelled by the user); the desktop lets no "
            "program set the clipboard without the keyboard focus");
  // The refusal holds for the process: the desktop was asked once.
  const std::string calls = test::read_file(log);
  EXPECT_EQ(calls.find("Start\n"), calls.rfind("Start\n")) << calls;
  EXPECT_EQ(calls.find("SetSelection"), std::string::npos) << calls;
}

// A paste's loan: the earlier text comes back only after the paste target has read the
// dictated text, however late it reads. Peers put it back after a fixed 200 ms and paste the
// wrong text into slow targets.
TEST_F(ClipboardPortal, TheEarlierTextComesBackOnlyAfterALateTargetHasReadTheDictatedText) {
  test::FakePortal portal(log);
  ASSERT_TRUE(portal.ready());
  auto remote = make_ref<PortalRemoteSession>(token_file, true);
  PortalClipboard clipboard(remote, make_ref<FallbackClipboard>(std::nullopt));

  // Copied before the program's session began: the portal has said nothing of it, so the
  // usual text types are asked for and those the owner offers are kept.
  copy("{'text/plain;charset=utf-8': 'earlier', 'text/plain': 'earlier', 'image/png': 'PNG'}");
  auto loan = clipboard.lend_text("dictated");
  ASSERT_TRUE(loan) << loan.error();
  // A clipboard manager's read before the paste does not count as the target's.
  EXPECT_EQ(paste("text/plain;charset=utf-8"), gvariant_text("dictated"));
  (*loan)->paste_sent(std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(paste("text/plain;charset=utf-8"), gvariant_text("dictated"));

  const std::string given_back = "SetSelection text/plain;charset=utf-8 text/plain\n";
  EXPECT_TRUE(test::eventually([&] {
    return test::read_file(log).find(given_back) != std::string::npos;
  })) << test::read_file(log);
  EXPECT_EQ(paste("text/plain"), gvariant_text("earlier"));
  EXPECT_EQ(paste("image/png"), "(false, '')\n");
  EXPECT_EQ(test::read_file(log).find("SelectionRead image/png"), std::string::npos);
}

// Once the portal has told who owns the clipboard, each kind of earlier contents comes back as
// it can, and the dictated text stays where giving back would lose the user's newer copy.
TEST_F(ClipboardPortal, EachKindOfEarlierContentsComesBackOrTheTextStaysWhereItMust) {
  test::FakePortal portal(log);
  ASSERT_TRUE(portal.ready());
  auto remote = make_ref<PortalRemoteSession>(token_file, true);
  PortalClipboard clipboard(remote, make_ref<FallbackClipboard>(std::nullopt));
  ASSERT_TRUE(clipboard.set_text("opens the session"));

  struct Case {
    const char* name;
    std::function<void()> before;  // what the clipboard holds before the paste
    std::chrono::milliseconds limit;
    bool target_reads;
    std::function<void()> after_read;  // what happens once the target has read
    std::string mime;                  // what is read at the end
    std::string expected;              // and what it gives
  };
  const Case cases[] = {
      {"another program's text and HTML",
       [] { copy("{'text/html': '<b>earlier</b>', 'UTF8_STRING': 'earlier'}"); },
       std::chrono::seconds(5), true, [] {}, "text/html", gvariant_text("<b>earlier</b>")},
      {"the program's own earlier text", [&] { ASSERT_TRUE(clipboard.set_text("own earlier")); },
       std::chrono::seconds(5), true, [] {}, "UTF8_STRING", gvariant_text("own earlier")},
      {"an empty clipboard is emptied again",
       [] { ASSERT_EQ(test::fake_portal_call("Clear").status, 0); }, std::chrono::seconds(5), true,
       [] {}, "text/plain", "(false, '')\n"},
      {"a copy made after the read stays", [] { copy("{'text/plain': 'earlier'}"); },
       std::chrono::seconds(5), true, [] { copy("{'text/plain': 'newer'}"); }, "text/plain",
       gvariant_text("newer")},
      {"a text nobody read in time stays", [] { copy("{'text/plain': 'earlier'}"); },
       std::chrono::milliseconds(300), false, [] {}, "text/plain;charset=utf-8",
       gvariant_text("dictated")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    std::this_thread::sleep_for(kUserPause);
    auto loan = clipboard.lend_text("dictated");
    ASSERT_TRUE(loan) << loan.error();
    (*loan)->paste_sent(c.limit);
    if (c.target_reads) {
      EXPECT_EQ(paste("text/plain;charset=utf-8"), gvariant_text("dictated"));
    }
    c.after_read();
    std::this_thread::sleep_for(c.limit < kLongEnough ? c.limit + kLongEnough : kLongEnough);
    EXPECT_EQ(paste(c.mime), c.expected) << test::read_file(log);
    // A read after the limit, or after the give-back, changes nothing.
    std::this_thread::sleep_for(kLongEnough);
    EXPECT_EQ(paste(c.mime), c.expected) << test::read_file(log);
  }
}

}  // namespace
}  // namespace orlune::platform::linux
