// services:
// A bundle's first start puts it in the user's menu with the desktop's own tools: the entry
// and icons of the release under a temporary XDG data home, validated as the desktop reads
// them, made the scheme's handler, repaired after a move and removed again.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/desktop_integration.h"
#include "platform/linux/desktop/deep_link_linux.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;

using test::command_output;
using test::read_file;
using test::run_command;
using test::shell_quoted;

class BundleIntegration : public ::testing::Test {
 protected:
  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  fs::path data_home = std::getenv("XDG_DATA_HOME");
  fs::path record = root / "data/desktop-integration";
  fs::path entry = data_home / "applications/app.orlune.desktop";

  // The release's layout, with a program that records the link it is given.
  fs::path make_bundle(const fs::path& bundle, const fs::path& args_record) {
    fs::create_directories(bundle / "bin");
    fs::create_directories(bundle / "share/applications");
    fs::create_directories(bundle / "share/icons/hicolor/32x32/apps");
    test::write_file(bundle / ".orlune-bundle", "");
    test::write_file(bundle / "bin/orlune", "#!/bin/sh\nprintf '%s' \"$1\" > " +
                                                shell_quoted(args_record.string()) + "\n");
    fs::permissions(bundle / "bin/orlune", fs::perms::owner_all);
    fs::copy_file(ORLUNE_PACKAGING_BUILD_DIR "/app.orlune.desktop",
                  bundle / "share/applications/app.orlune.desktop");
    fs::copy_file(ORLUNE_ICONS_DIR "/32x32.png",
                  bundle / "share/icons/hicolor/32x32/apps/app.orlune.desktop.png");
    return bundle;
  }

  // Opens `link` with the entry, as a desktop's launcher does.
  void open_with_entry(const std::string& link) {
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(entry.c_str()), &g_object_unref);
    ASSERT_TRUE(info);
    GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(
        g_app_info_launch_uris(reinterpret_cast<GAppInfo*>(info.get()), &uris, nullptr, &error))
        << (error ? error->message : "");
  }
};

TEST_F(BundleIntegration, MenuEntryAndLinksFollowTheBundleUntilRemoved) {
  const fs::path args = root / "args";
  const fs::path first = make_bundle(root / "Ứng dụng/orlune", args);
  ASSERT_TRUE(platform::linux::integrate_bundle_desktop(first, data_home, record));
  auto validated = run_command("desktop-file-validate " + shell_quoted(entry.string()) + " 2>&1");
  EXPECT_EQ(validated.status, 0) << validated.out;
  EXPECT_EQ(validated.out, "");
  EXPECT_EQ(command_output("xdg-mime query default x-scheme-handler/orlune"), "app.orlune.desktop");
  EXPECT_TRUE(fs::exists(data_home / "icons/hicolor/32x32/apps/app.orlune.desktop.png"));
  open_with_entry("orlune://auth?token=one");
  ASSERT_TRUE(test::eventually([&] { return read_file(args) == "orlune://auth?token=one"; }))
      << read_file(args);

  // Moved: the next start points the entry at the new place; the old one is gone.
  const fs::path second = root / "moved/orlune";
  fs::create_directories(second.parent_path());
  fs::rename(first, second);
  ASSERT_TRUE(platform::linux::integrate_bundle_desktop(second, data_home, record));
  fs::remove(args);
  open_with_entry("orlune://auth?token=two");
  ASSERT_TRUE(test::eventually([&] { return read_file(args) == "orlune://auth?token=two"; }))
      << read_file(entry);

  ASSERT_TRUE(app::remove_desktop_integration(record));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(data_home / "icons/hicolor/32x32/apps/app.orlune.desktop.png"));
  EXPECT_FALSE(fs::exists(record));
}

TEST(DesktopFiles, TheAutostartEntryAndTheMetainfoValidate) {
  const fs::path config = fs::path(std::getenv("ORLUNE_TEST_ROOT")) / "config";
  ASSERT_TRUE(app::apply_autostart(true, config, "/opt/Orlune apps/orlune/bin/orlune"));
  auto entry = run_command("desktop-file-validate " +
                           shell_quoted(app::autostart_entry(config).string()) + " 2>&1");
  EXPECT_EQ(entry.status, 0) << entry.out;
  EXPECT_EQ(entry.out, "");
  auto metainfo = run_command("appstreamcli validate --no-net " ORLUNE_PACKAGING_BUILD_DIR
                              "/app.orlune.desktop.metainfo.xml 2>&1");
  EXPECT_EQ(metainfo.status, 0) << metainfo.out;
}

}  // namespace
}  // namespace orlune
