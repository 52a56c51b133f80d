// services: bare-bus
// A portal that answers the way GNOME 48's does (tests/support/fake_portal.py): it binds
// nothing for a program without an application id, and answers BindShortcuts with 2 while
// carrying the shortcuts the user added. The program names itself through the portal's host
// registry before anything else, and takes that answer as bound.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/linux/portal/portal_hotkeys.h"
#include "shell/accelerator.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_portal.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/printers.h"

namespace orlune::platform::linux {
namespace {

void portal_call(const std::string& method, const std::string& id) {
  auto called = test::fake_portal_call(method, id);
  ASSERT_EQ(called.status, 0) << called.out;
}

TEST(PortalRegistry, TheProgramNamesItselfFirstAndItsShortcutsBind) {
  const std::string log = (test::test_root() / "portal-calls.log").string();
  test::FakePortal portal(log);
  ASSERT_TRUE(portal.ready());

  PortalHotkeyServiceFactory services;
  auto service = services.create();
  ASSERT_TRUE(service) << service.error();
  const shell::Hotkey f9{0, 0xffc6}, f8{0, 0xffc5};
  const shell::NamedHotkey hotkeys[] = {{f9, "record", "Record / stop"},
                                        {f8, "cancel", "Cancel recording"}};
  for (const auto& r : (*service)->register_hotkeys(hotkeys)) ASSERT_TRUE(r) << r.error();
  // The id whose desktop entry, app.orlune.desktop, the bundle installs.
  EXPECT_EQ(test::read_file(log), "Register app.orlune\nCreateSession\nBindShortcuts\n");

  // The desktop's key press and release of a bound shortcut. (A signal that never comes leaves
  // receive() waiting: the harness's time limit ends that run.)
  auto next = [&] { return std::async(std::launch::async, [&] { return (*service)->receive(); }); };
  auto pressed = next();
  portal_call("Press", "record 1000");
  ASSERT_EQ(pressed.wait_for(test::kHangLimit), std::future_status::ready);
  auto press = pressed.get();
  ASSERT_TRUE(press) << press.error();
  EXPECT_EQ(*press, (shell::HotkeyEvent{shell::hotkey_id(f9), true}));
  auto released = next();
  portal_call("Release", "record 1400");
  ASSERT_EQ(released.wait_for(test::kHangLimit), std::future_status::ready);
  auto release = released.get();
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(*release, (shell::HotkeyEvent{shell::hotkey_id(f9), false}));
  // The desktop's times come along: how long the key was held is measured there.
  EXPECT_EQ(release->time_ms - press->time_ms, 400u);
}

}  // namespace
}  // namespace orlune::platform::linux
