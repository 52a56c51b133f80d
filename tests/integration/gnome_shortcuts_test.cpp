// services:
// GNOME's custom shortcuts against the real schema (gnome-settings-daemon-common), kept in a
// keyfile under a folder of the test's own; read back with the gsettings tool, as another
// program (GNOME's settings) would read them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/desktop/gnome_shortcuts.h"
#include "shell/accelerator.h"
#include "support/command.h"
#include "support/harness.h"

namespace orlune::platform::linux {
namespace {

using test::command_output;

constexpr const char* kList = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

std::string gsettings(const std::string& args) {
  return command_output("gsettings " + args);
}
std::string entry(const std::string& path, const char* key) {
  return gsettings(std::string("get ") + kList + ".custom-keybinding:" + path + " " + key);
}

class GnomeShortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything in the process makes a GSettings: the backend is chosen once.
    const auto config = test::test_root() / "gnome-config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // The user's own shortcut, made as GNOME's settings make it.
    const std::string own = std::string(kFolder) + "custom0/";
    gsettings(std::string("set ") + kList + ".custom-keybinding:" + own + " name 'Terminal'");
    gsettings(std::string("set ") + kList + ".custom-keybinding:" + own +
              " command 'gnome-terminal'");
    gsettings(std::string("set ") + kList + ".custom-keybinding:" + own + " binding '<Super>t'");
    gsettings(std::string("set ") + kList + " custom-keybindings \"['" + own + "']\"");
  }

  GnomeCustomShortcuts shortcuts{"/opt/orlune app/bin/orlune"};
};

TEST_F(GnomeShortcuts, AddsTheThreeBesideTheUsersOwnOnceAndRemovesOnlyThem) {
  const shell::CustomShortcut three[] = {
      {"record", "Orlune: Ghi âm / Dừng", "'/opt/orlune app/bin/orlune' --toggle-recording",
       *shell::parse_accelerator("F9")},
      {"cancel", "Orlune: Huỷ ghi âm", "'/opt/orlune app/bin/orlune' --cancel-recording",
       *shell::parse_accelerator("Ctrl+Shift+X")},
      {"show", "Orlune: Hiện cửa sổ", "'/opt/orlune app/bin/orlune' --show-window",
       *shell::parse_accelerator("Ctrl+Alt+S")},
  };
  const std::string own = std::string(kFolder) + "custom0/";
  const std::string record = std::string(kFolder) + "orlune-record/";
  const std::string cancel = std::string(kFolder) + "orlune-cancel/";
  const std::string show = std::string(kFolder) + "orlune-show/";
  const std::string all = "['" + own + "', '" + record + "', '" + cancel + "', '" + show + "']";

  // Twice: the second updates the same entries instead of adding more.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(shortcuts.add_custom_shortcuts(three));
    EXPECT_EQ(gsettings(std::string("get ") + kList + " custom-keybindings"), all) << round;
  }
  EXPECT_EQ(entry(record, "name"), "'Orlune: Ghi âm / Dừng'");
  EXPECT_EQ(entry(record, "command"), "\"'/opt/orlune app/bin/orlune' --toggle-recording\"");
  EXPECT_EQ(entry(record, "binding"), "'F9'");
  EXPECT_EQ(entry(cancel, "binding"), "'<Control><Shift>x'");
  EXPECT_EQ(entry(show, "command"), "\"'/opt/orlune app/bin/orlune' --show-window\"");
  EXPECT_EQ(entry(show, "binding"), "'<Control><Alt>s'");

  ASSERT_TRUE(shortcuts.remove_custom_shortcuts());
  EXPECT_EQ(gsettings(std::string("get ") + kList + " custom-keybindings"), "['" + own + "']");
  EXPECT_EQ(entry(own, "command"), "'gnome-terminal'");
  EXPECT_EQ(entry(own, "binding"), "'<Super>t'");
  EXPECT_EQ(entry(record, "command"), "''");  // back to the schema's default
  // Removing again finds nothing of ours and leaves the user's alone.
  ASSERT_TRUE(shortcuts.remove_custom_shortcuts());
  EXPECT_EQ(gsettings(std::string("get ") + kList + " custom-keybindings"), "['" + own + "']");
}

TEST(GnomeSession, IsReadFromTheCurrentDesktopsList) {
  EXPECT_TRUE(is_gnome_desktop("GNOME"));
  EXPECT_TRUE(is_gnome_desktop("ubuntu:GNOME"));
  EXPECT_TRUE(is_gnome_desktop("GNOME-Classic:GNOME"));
  EXPECT_FALSE(is_gnome_desktop("GNOME-Flashback"));
  EXPECT_FALSE(is_gnome_desktop("KDE"));
  EXPECT_FALSE(is_gnome_desktop(""));
  EXPECT_FALSE(is_gnome_desktop(nullptr));
}

}  // namespace
}  // namespace orlune::platform::linux
