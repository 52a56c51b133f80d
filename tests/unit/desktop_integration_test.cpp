/*
 * Checks how an unpacked bundle puts its desktop entry and icons into the user's data folder, how
 * the autostart entry is switched on and off, and how the kind of installation is told from the
 * executable's path. The tests work on real files in a temporary folder. integrate_bundle leaves a
 * record of what it wrote, and remove_desktop_integration is given nothing but that record, so the
 * user's own files beside ours must survive every step.
 */
#include "app/desktop_integration.h"

#include <gtest/gtest.h>

#include <set>

#include "support/files.h"
#include "support/update_fixtures.h"
#include "update/install.h"

namespace orlune::app {
namespace {

namespace fs = std::filesystem;

// Every file below `folder`, relative to it.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  // Directories are skipped, so empty folders left behind by a removal do not count as files. The
  // set makes the result independent of the order of iteration.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), folder).string());
  return files;
}

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test::write_file(path, text);
}

// A bundle as the release lays it out: the program, the marker, the desktop entry of
// packaging/ and two icons.
struct BundleFixture : testing::Test {
  test::TempDir dir;
  // The space is deliberate: it forces quotes around the program's path in the Exec lines. The
  // folder the bundle later moves to has none, which covers the unquoted form.
  fs::path bundle = dir.path / "first place/orlune";
  fs::path data_home = dir.path / "data";
  // Lies below data_home, so a listing of that folder after a removal also proves that the record
  // itself is gone.
  fs::path record = data_home / "app.orlune.desktop/desktop-integration";

  void SetUp() override {
    put(bundle / "bin/orlune", "#!/bin/sh\n");
    put(bundle / ".orlune-bundle", "");
    // Uses the entry that is really packaged, so a change there that the Exec rewriting cannot
    // cope with shows up here.
    put(bundle / "share/applications/app.orlune.desktop", test::read_file(ORLUNE_DESKTOP_ENTRY));
    put(bundle / "share/icons/hicolor/32x32/apps/app.orlune.desktop.png", "png32");
    put(bundle / "share/icons/hicolor/scalable/apps/app.orlune.desktop.svg", "<svg/>");
    // The user's own files beside ours.
    put(data_home / "applications/mine.desktop", "[Desktop Entry]\n");
    put(data_home / "icons/hicolor/32x32/apps/mine.png", "mine");
  }

  std::string entry() { return test::read_file(data_home / "applications/app.orlune.desktop"); }
};

TEST_F(BundleFixture, FirstStartWritesTheEntryAndIconsAndAMovedBundleRepairsThem) {
  auto first = integrate_bundle(bundle, data_home, record);
  ASSERT_TRUE(first) << first.error();
  // The value tells whether anything was written: true for the first start, false for an unchanged
  // bundle, true again after a move.
  EXPECT_TRUE(*first);
  EXPECT_EQ(files_below(data_home / "icons"),
            (std::set<std::string>{"hicolor/32x32/apps/app.orlune.desktop.png",
                                   "hicolor/32x32/apps/mine.png",
                                   "hicolor/scalable/apps/app.orlune.desktop.svg"}));
  EXPECT_EQ(test::read_file(data_home / "icons/hicolor/32x32/apps/app.orlune.desktop.png"),
            "png32");
  // Every Exec line runs the bundle's program by its absolute path; the rest is as packaged.
  const std::string quoted = "\"" + (bundle / "bin/orlune").string() + "\"";
  // The newline on both sides makes this match a whole line, so a leftover argument or a second
  // program name would fail it.
  EXPECT_NE(entry().find("\nExec=" + quoted + " %u\n"), std::string::npos) << entry();
  EXPECT_NE(entry().find("\nExec=" + quoted + " --toggle-recording\n"), std::string::npos);
  EXPECT_NE(entry().find("\nMimeType=x-scheme-handler/orlune;\n"), std::string::npos);
  EXPECT_EQ(entry().find("Exec=orlune"), std::string::npos);

  // An unchanged bundle writes nothing, so the desktop's caches are left alone.
  auto again = integrate_bundle(bundle, data_home, record);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);

  const fs::path moved = dir.path / "second/orlune";
  fs::create_directories(moved.parent_path());
  // Moves the bundle without telling the data folder, so the installed entry now names a program
  // that no longer exists until the next start repairs it.
  fs::rename(bundle, moved);
  auto repaired = integrate_bundle(moved, data_home, record);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  EXPECT_NE(entry().find("\nExec=" + (moved / "bin/orlune").string() + " %u\n"), std::string::npos)
      << entry();
  EXPECT_EQ(entry().find("first place"), std::string::npos);
}

TEST_F(BundleFixture, RemovalTakesExactlyWhatWasWritten) {
  ASSERT_TRUE(integrate_bundle(bundle, data_home, record));
  // A newer bundle without the scalable icon: the old one goes at once.
  fs::remove(bundle / "share/icons/hicolor/scalable/apps/app.orlune.desktop.svg");
  ASSERT_TRUE(integrate_bundle(bundle, data_home, record));
  // The second run deletes what the first one wrote and the bundle no longer has; mine.png, which
  // is not in the bundle either, must stay.
  EXPECT_FALSE(fs::exists(data_home / "icons/hicolor/scalable/apps/app.orlune.desktop.svg"));

  ASSERT_TRUE(remove_desktop_integration(record));
  EXPECT_EQ(files_below(data_home), (std::set<std::string>{"applications/mine.desktop",
                                                           "icons/hicolor/32x32/apps/mine.png"}));
  // Nothing left to remove is no error.
  EXPECT_TRUE(remove_desktop_integration(record));
}

TEST_F(BundleFixture, ABundleWithoutItsEntryWritesNothing) {
  fs::remove(bundle / "share/applications/app.orlune.desktop");
  auto integrated = integrate_bundle(bundle, data_home, record);
  ASSERT_FALSE(integrated);
  EXPECT_NE(integrated.error().find("no desktop entry"), std::string::npos);
  // With no record and no entry, a failed integration leaves nothing that a later removal would
  // have to know about.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(data_home / "applications/app.orlune.desktop"));
}

TEST(Autostart, WritesTheHiddenStartAndRemovesIt) {
  test::TempDir dir;
  const fs::path entry = autostart_entry(dir.path);
  EXPECT_EQ(entry, dir.path / "autostart/app.orlune.desktop");
  ASSERT_TRUE(apply_autostart(true, dir.path, "/usr/bin/orlune"));
  EXPECT_NE(test::read_file(entry).find("\nExec=/usr/bin/orlune --hidden\n"), std::string::npos);
  ASSERT_TRUE(apply_autostart(false, dir.path, "/usr/bin/orlune"));
  EXPECT_FALSE(fs::exists(entry));
  // An empty configuration folder is an error; joined to it, the entry's path would be relative to
  // the working directory.
  EXPECT_FALSE(apply_autostart(true, {}, "/usr/bin/orlune"));
}

TEST(Installation, ByTheMarkerThenBySystemFolder) {
  test::TempDir dir;
  put(dir.path / "orlune/.orlune-bundle", "");
  // The marker sits two levels above the executable, in the folder that holds bin. None of the
  // executables is created, so only the path and the marker decide. /usr/local/bin does not count
  // as a system folder, and an empty path falls back to Development.
  const std::pair<fs::path, update::Installation> cases[] = {
      {dir.path / "orlune/bin/orlune", update::Installation::Bundle},
      {"/usr/bin/orlune", update::Installation::System},
      {dir.path / "build/debug/src/orlune", update::Installation::Development},
      {"/usr/local/bin/orlune", update::Installation::Development},
      {"", update::Installation::Development},
  };
  for (const auto& [executable, expected] : cases)
    EXPECT_EQ(update::installation_of(executable), expected) << executable;
}

}  // namespace
}  // namespace orlune::app
