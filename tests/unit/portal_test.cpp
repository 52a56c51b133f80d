/*
 * Exercises the desktop portal logic against scripted buses, so no D-Bus connection is needed. The
 * first tests convert accelerators, object paths and display names. The shortcut tests call
 * ShortcutsSession::bind, which creates a session, binds the hotkeys and returns one result per
 * hotkey; decode then turns signals of that session into hotkey events. The remote desktop tests
 * run open_remote_session through CreateSession, SelectDevices, an optional clipboard request and
 * Start. Both fakes record calls and take answers from the front of a queue, so answers must be
 * scripted in call order beforehand.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/linux/protocol/portal_remote_desktop.h"
#include "platform/linux/protocol/portal_shortcuts.h"
#include "platform/linux/protocol/session_kind.h"
#include "shell/accelerator.h"
#include "support/printers.h"

namespace orlune::platform::linux::protocol {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RemoteSession and outside the unnamed one below. Otherwise a failed comparison would not print
// the session in this readable form.
inline void PrintTo(const RemoteSession& session, std::ostream* os) {
  *os << "{" << session.session_handle << ", " << session.restore_token.value_or("no token")
      << ", keyboard " << session.keyboard << ", clipboard " << session.clipboard << "}";
}

namespace {

using shell::Hotkey;
using shell::hotkey_id;
using shell::HotkeyEvent;
using shell::kModAlt;
using shell::kModControl;
using shell::NamedHotkey;
using shell::parse_accelerator;

// The portal's trigger form and GTK's accelerator form (GNOME's keyboard settings) share the
// XKB key names and differ in how they write the modifiers.
TEST(PortalTrigger, AcceleratorTextBecomesThePortalsAndGnomesForms) {
  struct Case {
    const char* accelerator;
    const char* trigger;
    const char* gtk;
  };
  // Some conversions are easy to miss. Letters become lower case, CmdOrCtrl gives the logo key and
  // not Control, and punctuation goes by its key name, so Alt+/ ends as ALT+slash.
  const Case cases[] = {
      {"F9", "F9", "F9"},
      {"F24", "F24", "F24"},
      {"Ctrl+Alt+S", "CTRL+ALT+s", "<Control><Alt>s"},
      // Modifiers come out in one order whatever order the text had.
      {"Shift+Super+Ctrl+Alt+R", "CTRL+ALT+SHIFT+LOGO+r", "<Control><Alt><Shift><Super>r"},
      {"CmdOrCtrl+Space", "LOGO+space", "<Super>space"},
      {"Ctrl+7", "CTRL+7", "<Control>7"},
      {"Numpad3", "KP_3", "KP_3"},
      {"PageDown", "Page_Down", "Page_Down"},
      {"Ctrl+Enter", "CTRL+Return", "<Control>Return"},
      {"Alt+/", "ALT+slash", "<Alt>slash"},
      {"Ctrl+'", "CTRL+apostrophe", "<Control>apostrophe"},
      {"Backspace", "BackSpace", "BackSpace"},
  };
  for (const auto& c : cases) {
    auto hotkey = parse_accelerator(c.accelerator);
    ASSERT_TRUE(hotkey) << c.accelerator;
    auto trigger = portal_trigger(*hotkey);
    // The trigger is dereferenced on the next line, so a failed conversion has to stop the test
    // here.
    ASSERT_TRUE(trigger) << c.accelerator << ": " << trigger.error();
    EXPECT_EQ(*trigger, c.trigger) << c.accelerator;
    EXPECT_EQ(gtk_accelerator(*hotkey), c.gtk) << c.accelerator;
  }
  // A key code without a name gives no result in either form, even though its modifier could be
  // written. The partial binding test further down uses the same code for a hotkey that cannot be
  // sent.
  EXPECT_FALSE(portal_trigger(Hotkey{kModControl, 0x1234}));
  EXPECT_FALSE(gtk_accelerator(Hotkey{kModControl, 0x1234}));
}

// The colon is dropped and the dot becomes an underscore, so :1.42 gives 1_42, placed between the
// kind of object and the token. Since the path follows from known parts, a client can listen on a
// request before sending it and not miss an early Response.
TEST(PortalPaths, SenderIsTheUniqueNameWithoutColonAndDots) {
  EXPECT_EQ(portal_object_path("request", ":1.42", "orlune_1"),
            "/org/freedesktop/portal/desktop/request/1_42/orlune_1");
  EXPECT_EQ(portal_object_path("session", ":1.7", "orlune"),
            "/org/freedesktop/portal/desktop/session/1_7/orlune");
}

// The Broadway row shows that X11 is also the answer for a display that is neither X11 nor
// Wayland.
TEST(SessionChoice, OnlyAWaylandDisplayTakesThePortalServices) {
  EXPECT_EQ(session_kind("GdkWaylandDisplay"), SessionKind::Wayland);
  EXPECT_EQ(session_kind("GdkX11Display"), SessionKind::X11);
  EXPECT_EQ(session_kind("GdkBroadwayDisplay"), SessionKind::X11);
}

// Records each call and answers from a script; an exhausted script is a bus error.
struct FakeShortcutsBus : ShortcutsBus {
  std::vector<CreateSessionCall> creates;
  std::vector<BindShortcutsCall> binds;
  std::deque<Result<Response>> answers;

  // Both calls draw from one queue, so the first answer goes to whichever call comes first. The
  // answer is copied before pop_front destroys it.
  Result<Response> next() {
    if (answers.empty()) return std::unexpected(std::string("no answer scripted"));
    auto out = answers.front();
    answers.pop_front();
    return out;
  }
  Result<Response> create_session(const CreateSessionCall& call) override {
    creates.push_back(call);
    return next();
  }
  Result<Response> bind_shortcuts(const BindShortcutsCall& call) override {
    binds.push_back(call);
    return next();
  }
};

constexpr Hotkey kF9{0, 0xffc6}, kF8{0, 0xffc5}, kCtrlAltS{kModControl | kModAlt, 0x73};
// The order matters, because results are matched to hotkeys by position and the tests expect show
// at index 1.
const NamedHotkey kHotkeys[] = {
    {kF9, "record", "Record / stop"},
    {kCtrlAltS, "show", "Show window"},
    {kF8, "cancel", "Cancel recording"},
};
// The scripted answers and the decoded signals use this same path. The stale session in the signal
// test differs from it only in the sender part, 1_2 against 1_5.
const std::string kSession = "/org/freedesktop/portal/desktop/session/1_5/orlune";

Response created() {
  return Response{.code = 0, .session_handle = kSession};
}
// The ids are the shortcuts the desktop accepted. A hotkey missing from them fails in bind even
// though the code is 0.
Response bound(std::vector<std::string> ids) {
  return Response{.code = 0, .bound_ids = std::move(ids)};
}

TEST(ShortcutsSession, CreatesOneStableSessionCarryingTheShortcutsThenBinds) {
  FakeShortcutsBus bus;
  bus.answers = {created(), bound({"record", "show", "cancel"})};
  ShortcutsSession session;
  auto results = session.bind(bus, kHotkeys);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();

  ASSERT_EQ(bus.creates.size(), 1u);
  // The session token is a fixed word, so the last element of the session path stays the same,
  // unlike the request tokens compared below.
  EXPECT_EQ(bus.creates[0].session_handle_token, "orlune");
  // KDE 5.27 binds only what CreateSession carries.
  ASSERT_EQ(bus.creates[0].shortcuts.size(), 3u);
  EXPECT_EQ(bus.creates[0].shortcuts[1].id, "show");
  EXPECT_EQ(bus.creates[0].shortcuts[1].description, "Show window");
  EXPECT_EQ(bus.creates[0].shortcuts[1].preferred_trigger, "CTRL+ALT+s");
  ASSERT_EQ(bus.binds.size(), 1u);
  EXPECT_EQ(bus.binds[0].session_handle, kSession);
  EXPECT_EQ(bus.binds[0].shortcuts.size(), 3u);
  // Each request has a token of its own, so its Response is told apart.
  EXPECT_NE(bus.creates[0].handle_token, bus.binds[0].handle_token);
  EXPECT_EQ(session.session_handle(), kSession);
}

TEST(ShortcutsSession, SignalsOfItsOwnSessionBecomeHotkeyEvents) {
  FakeShortcutsBus bus;
  bus.answers = {created(), bound({"record", "show", "cancel"})};
  ShortcutsSession session;
  // Binding has to come first, because decode recognises signals by the session handle and the ids
  // that bind has stored.
  session.bind(bus, kHotkeys);

  // The flag passes into the event unchanged, and the shortcut id is turned back into the id of
  // the hotkey bound under it: record gives hotkey_id(kF9).
  EXPECT_EQ(session.decode({true, kSession, "record"}), (HotkeyEvent{hotkey_id(kF9), true}));
  EXPECT_EQ(session.decode({false, kSession, "cancel"}), (HotkeyEvent{hotkey_id(kF8), false}));
  EXPECT_EQ(session.decode({true, kSession, "show"}), (HotkeyEvent{hotkey_id(kCtrlAltS), true}));

  // A stale session of an earlier run, and ids this session never bound.
  EXPECT_FALSE(
      session.decode({true, "/org/freedesktop/portal/desktop/session/1_2/orlune", "record"}));
  EXPECT_FALSE(session.decode({true, kSession, "other"}));
}

TEST(ShortcutsSession, SessionFailuresFailEveryHotkeyAndDecodeNothing) {
  struct Case {
    const char* what;
    std::deque<Result<Response>> answers;
    const char* message;
  };
  // The first four rows fail at CreateSession and script one answer; the last two get a session
  // and fail at BindShortcuts. If bind went on after a failed CreateSession, it would meet the
  // empty queue and report "no answer scripted", which none of the expected fragments match.
  const Case cases[] = {
      {"no interface",
       {std::unexpected(std::string("No such interface “org.freedesktop.portal.GlobalShortcuts”"))},
       "No such interface"},
      {"refused", {Response{.code = 1}}, "cancelled by the user"},
      {"failed", {Response{.code = 2}}, "response 2"},
      {"no session", {Response{.code = 0}}, "without a session"},
      {"bind refused", {created(), Response{.code = 1}}, "BindShortcuts"},
      {"bind failed with nothing bound", {created(), Response{.code = 2}}, "BindShortcuts"},
  };
  for (const auto& c : cases) {
    FakeShortcutsBus bus;
    bus.answers = c.answers;
    ShortcutsSession session;
    auto results = session.bind(bus, kHotkeys);
    ASSERT_EQ(results.size(), 3u) << c.what;
    for (const auto& r : results) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
    }
    // In the two bind rows the session did exist, yet a signal carrying its handle must still give
    // no event.
    EXPECT_FALSE(session.decode({true, kSession, "record"})) << c.what;
  }
}

TEST(ShortcutsSession, AFailureCodeThatCarriesTheBoundShortcutsStillBindsThem) {
  // GNOME 48 after the user added the shortcuts in its dialog.
  FakeShortcutsBus bus;
  // Here the ids outweigh the code. The same code 2 without ids is the last row of the failure
  // test above.
  bus.answers = {created(), Response{.code = 2, .bound_ids = {"record", "show", "cancel"}}};
  ShortcutsSession session;
  for (const auto& r : session.bind(bus, kHotkeys)) EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(session.decode({true, kSession, "record"})->id, hotkey_id(kF9));
}

TEST(ShortcutsSession, OnlyTheShortcutsTheDesktopBoundSucceed) {
  FakeShortcutsBus bus;
  bus.answers = {created(), bound({"record", "cancel"})};
  // Two of the four hotkeys can succeed: the desktop leaves show out of its answer, and odd has a
  // key without a portal name. Results keep the input positions, so index 3 answers for odd
  // although only three shortcuts are sent.
  const NamedHotkey with_unnamable[] = {
      kHotkeys[0], kHotkeys[1], kHotkeys[2], {Hotkey{0, 0x1234}, "odd", "Odd"}};
  ShortcutsSession session;
  auto results = session.bind(bus, with_unnamable);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]);
  EXPECT_FALSE(results[3]);
  // A key with no portal name never reaches the desktop.
  EXPECT_EQ(bus.creates[0].shortcuts.size(), 3u);
  // Decoding follows what was bound and not what was asked for, so show is ignored while cancel
  // still works.
  EXPECT_FALSE(session.decode({true, kSession, "show"}));
  EXPECT_TRUE(session.decode({true, kSession, "cancel"}));
}

// Calls are kept as text with the session handle in them, so one comparison checks both their
// order and that later steps use the handle CreateSession returned. The arguments of SelectDevices
// are stored separately, and a later call overwrites them.
struct FakeRemoteDesktopBus : RemoteDesktopBus {
  std::deque<Result<RemoteDesktopAnswer>> answers;
  std::vector<std::string> calls;
  std::optional<std::string> sent_token;
  std::uint32_t types = 0, persist = 0;

  Result<RemoteDesktopAnswer> next(std::string call) {
    calls.push_back(std::move(call));
    if (answers.empty()) return std::unexpected(std::string("no answer scripted"));
    auto out = answers.front();
    answers.pop_front();
    return out;
  }
  Result<RemoteDesktopAnswer> create_session(const std::string&, const std::string&) override {
    return next("CreateSession");
  }
  Result<RemoteDesktopAnswer> select_devices(const std::string& session, const std::string&,
                                             std::uint32_t t, std::uint32_t p,
                                             const std::optional<std::string>& token) override {
    types = t;
    persist = p;
    sent_token = token;
    return next("SelectDevices " + session);
  }
  // This takes nothing from the answer queue. A successful run needs three scripted answers with
  // or without the clipboard, and the outcome of the request is set through clipboard_request.
  Status request_clipboard(const std::string& session) override {
    calls.push_back("RequestClipboard " + session);
    return clipboard_request;
  }
  Result<RemoteDesktopAnswer> start(const std::string& session, const std::string&) override {
    return next("Start " + session);
  }
  Status clipboard_request = {};
  Status notify_keycode(const std::string&, std::int32_t, bool) override { return {}; }
};

TEST(RemoteSession, KeyboardOnlyPersistedWithTheSavedToken) {
  FakeRemoteDesktopBus bus;
  bus.answers = {RemoteDesktopAnswer{.code = 0, .session_handle = "/s/rd"},
                 RemoteDesktopAnswer{.code = 0},
                 RemoteDesktopAnswer{.code = 0, .devices = 1, .restore_token = "new-token"}};
  // The last argument says whether to ask for the clipboard. With false, RequestClipboard must be
  // absent from the calls compared below.
  auto session = open_remote_session(bus, std::string("old-token"), false);
  ASSERT_TRUE(session) << session.error();
  // The session has to carry the token from Start and not the one that was sent, because a portal
  // restore token can be used only once. The devices value 1 is what sets the keyboard flag.
  EXPECT_EQ(*session, (RemoteSession{"/s/rd", "new-token", true, false}));
  EXPECT_EQ(bus.calls,
            (std::vector<std::string>{"CreateSession", "SelectDevices /s/rd", "Start /s/rd"}));
  EXPECT_EQ(bus.types, kDeviceKeyboard);
  EXPECT_EQ(bus.persist, kPersistUntilRevoked);
  EXPECT_EQ(bus.sent_token, "old-token");
}

// The portal takes the clipboard request only between SelectDevices and Start; what the
// session then holds is what Start granted.
TEST(RemoteSession, TheClipboardIsAskedForBeforeStartAndTakenFromItsAnswer) {
  struct Case {
    const char* what;
    RemoteDesktopAnswer started;
    Status request;
    bool keyboard, clipboard;
  };
  // A rejected clipboard request does not end the sequence: Start still follows and the keyboard
  // is kept. In the third row the session opens without a keyboard, so success alone does not mean
  // that keys can be sent.
  const Case cases[] = {
      {"both granted", {.code = 0, .devices = 1, .clipboard_enabled = true}, {}, true, true},
      {"clipboard withheld", {.code = 0, .devices = 1}, {}, true, false},
      {"clipboard alone", {.code = 0, .devices = 0, .clipboard_enabled = true}, {}, false, true},
      {"request rejected",
       {.code = 0, .devices = 1},
       std::unexpected(std::string("Clipboard not available")),
       true,
       false},
  };
  for (const auto& c : cases) {
    FakeRemoteDesktopBus bus;
    bus.answers = {RemoteDesktopAnswer{.code = 0, .session_handle = "/s/rd"},
                   RemoteDesktopAnswer{.code = 0}, c.started};
    bus.clipboard_request = c.request;
    auto session = open_remote_session(bus, std::nullopt, true);
    ASSERT_TRUE(session) << c.what << ": " << session.error();
    EXPECT_EQ(session->keyboard, c.keyboard) << c.what;
    EXPECT_EQ(session->clipboard, c.clipboard) << c.what;
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"CreateSession", "SelectDevices /s/rd",
                                                   "RequestClipboard /s/rd", "Start /s/rd"}))
        << c.what;
  }
}

TEST(RemoteSession, RefusalsFailWithTheReason) {
  struct Case {
    const char* what;
    std::deque<Result<RemoteDesktopAnswer>> answers;
    const char* message;
  };
  // This one answer serves for CreateSession, which needs the handle, and for SelectDevices, where
  // only the code 0 counts.
  const RemoteDesktopAnswer ok{.code = 0, .session_handle = "/s/rd"};
  // In the consent row the refusal arrives at Start, after two good answers. In the last row the
  // message has to name the step that failed.
  const Case cases[] = {
      {"no portal",
       {std::unexpected(std::string("No such interface RemoteDesktop"))},
       "No such interface"},
      {"consent refused", {ok, ok, RemoteDesktopAnswer{.code = 1}}, "cancelled by the user"},
      {"select failed", {ok, RemoteDesktopAnswer{.code = 2}}, "SelectDevices"},
  };
  for (const auto& c : cases) {
    FakeRemoteDesktopBus bus;
    bus.answers = c.answers;
    auto session = open_remote_session(bus, std::nullopt, true);
    ASSERT_FALSE(session) << c.what;
    EXPECT_NE(session.error().find(c.message), std::string::npos)
        << c.what << ": " << session.error();
  }
}

}  // namespace
}  // namespace orlune::platform::linux::protocol
