// services: bare-bus
// A desktop without the portals (a session bus where no portal runs): the shortcuts and the
// paste keystroke fail with what is missing, and the key synthesis tells the run that the
// keystroke was withheld, so no "Pasted" is claimed.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/ref.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_keys.h"
#include "support/harness.h"

namespace orlune::platform::linux {
namespace {

TEST(PortalsUnavailable, EveryShortcutAndThePasteFailNamingThePortal) {
  PortalHotkeyServiceFactory services;
  auto service = services.create();
  ASSERT_TRUE(service) << service.error();
  const shell::NamedHotkey hotkeys[] = {{{0, 0xffc6}, "record", "Record / stop"},
                                        {{0, 0xffc5}, "cancel", "Cancel recording"}};
  EXPECT_EQ((*service)->route(), shell::ShortcutRoute::None);
  auto results = (*service)->register_hotkeys(hotkeys);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "the desktop has no GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)");
  }

  PortalKeySynthesizerFactory keys(
      make_ref<GlibMainThread>(),
      make_ref<PortalRemoteSession>(test::test_root() / "paste-restore-token", true));
  EXPECT_TRUE(keys.failure_is_refusal());
  auto synthesizer = keys.create();
  ASSERT_FALSE(synthesizer);
  EXPECT_EQ(synthesizer.error(),
            "the desktop has no RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop)");
  EXPECT_FALSE(std::filesystem::exists(test::test_root() / "paste-restore-token"));
}

}  // namespace
}  // namespace orlune::platform::linux
