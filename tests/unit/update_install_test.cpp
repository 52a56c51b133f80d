/*
 * Packs small gzip tar archives in memory, unpacks or installs them under temporary folders, and
 * judges the result by what is then on disk. The extraction tests call extract_bundle_archive
 * directly, while the install tests first unpack a version "1" bundle and then hand install_bundle
 * a version "2" archive. Both build on good_bundle, whose README holds just the version string, so
 * reading that file back tells which bundle is in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/update_fixtures.h"
#include "update/extract.h"
#include "update/install.h"

namespace orlune::update {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// Symlink targets are relative to the link's own folder, while the hard link names its target from
// the archive root, top folder included. The file libx.so.1 comes before the hard link, which
// needs an existing target.
std::vector<ArchiveEntry> good_bundle(const std::string& version) {
  return {
      {"orlune", Kind::Folder, "", 0755},
      {"orlune/.orlune-bundle", Kind::File, ""},
      {"orlune/bin", Kind::Folder, "", 0755},
      {"orlune/bin/orlune", Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
      {"orlune/share/doc/README", Kind::File, version},  // parent folder not in the archive
      {"orlune/lib/libx.so.1", Kind::File, "lib"},
      {"orlune/lib/libx.so", Kind::Symlink, "libx.so.1"},
      {"orlune/bin/x", Kind::Symlink, "../lib/libx.so"},
      {"orlune/lib/same", Kind::Hardlink, "orlune/lib/libx.so.1"},
  };
}

TEST(UpdateExtract, DropsTheTopFolder) {
  test::TempDir dir;
  auto unpacked = extract_bundle_archive(test::make_tar_gz(good_bundle("2")), dir.path);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_TRUE(fs::exists(dir.path / ".orlune-bundle"));
  EXPECT_EQ(test::read_text(dir.path / "share/doc/README"), "2");
  // Follows two links: bin/x to ../lib/libx.so, then on to libx.so.1, which holds "lib".
  EXPECT_EQ(test::read_text(dir.path / "bin/x"), "lib");
  // Holds only if the top folder is dropped from the hard link's target as well as from the entry
  // names.
  EXPECT_EQ(test::read_text(dir.path / "lib/same"), "lib");
  EXPECT_FALSE(fs::exists(dir.path / "orlune"));
  auto perms = fs::status(dir.path / "bin/orlune").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST(UpdateExtract, RefusesEntriesLeavingTheFolder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
  };
  const Case cases[] = {
      {"absolute path", {{"/tmp/orlune-evil", Kind::File, "x"}}},
      {"dot-dot path", {{"orlune/../../evil", Kind::File, "x"}}},
      {"dot-dot inside", {{"orlune/bin/../../evil", Kind::File, "x"}}},
      {"absolute symlink", {{"orlune/bin/l", Kind::Symlink, "/etc/passwd"}}},
      {"symlink climbing out", {{"orlune/bin/l", Kind::Symlink, "../../evil"}}},
      {"symlink climbing out then in", {{"orlune/l", Kind::Symlink, "../x/../orlune"}}},
      {"hard link outside", {{"orlune/h", Kind::Hardlink, "/etc/passwd"}}},
      {"hard link with dot-dot", {{"orlune/h", Kind::Hardlink, "orlune/../../etc/passwd"}}},
      {"character device", {{"orlune/null", Kind::CharDevice, ""}}},
      {"fifo", {{"orlune/pipe", Kind::Fifo, ""}}},
      // Each link alone stays inside; through the first, the second leads to the parent.
      {"symlink climbing out through a link",
       {{"orlune/y", Kind::Symlink, "."}, {"orlune/l", Kind::Symlink, "y/.."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Unpacking one level down keeps an escape within view: with the top folder dropped,
    // bin/../../evil under dir.path/x lands on dir.path/evil.
    fs::create_directory(dir.path / "x");
    auto entries = good_bundle("2");
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    entries.push_back({"orlune/after", Kind::File, "x"});
    auto unpacked = extract_bundle_archive(test::make_tar_gz(entries), dir.path / "x");
    EXPECT_FALSE(unpacked);
    EXPECT_FALSE(fs::exists(dir.path / "evil"));
    EXPECT_FALSE(fs::exists(dir.path / "x/after"));  // extraction stopped at the bad entry
  }
}

TEST(UpdateExtract, RefusesWhatIsNotAGzipTar) {
  test::TempDir dir;
  const std::string junk = "definitely not an archive";
  EXPECT_FALSE(extract_bundle_archive(
      {reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}, dir.path));
  // Half of a real archive still starts as valid gzip, so the refusal has to come from the missing
  // end.
  auto truncated = test::make_tar_gz(good_bundle("2"));
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(extract_bundle_archive(truncated, dir.path));
}

TEST(UpdateInstall, LocatesTheBundleByItsMarker) {
  test::TempDir dir;
  fs::create_directories(dir.path / "b/bin");
  // No file b/bin/orlune exists at any point in this test; the bundle is found from the path
  // alone, two levels up, once the marker is there.
  EXPECT_EQ(locate_bundle(dir.path / "b/bin/orlune").error(),
            "Failed to determine updater package extract path.");
  std::ofstream(dir.path / "b/.orlune-bundle").put('\n');
  ASSERT_TRUE(locate_bundle(dir.path / "b/bin/orlune"));
  EXPECT_EQ(*locate_bundle(dir.path / "b/bin/orlune"), dir.path / "b");
  // A bare file name has no bin folder or bundle folder in its path to look in.
  EXPECT_FALSE(locate_bundle("orlune"));
}

// An installed bundle "1" inside a parent folder, and its new version "2".
class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    bundle = dir.path / "apps/orlune";
    // The comma expression creates the folder before yielding it as the argument, so extraction
    // starts with an existing target.
    auto unpacked = extract_bundle_archive(test::make_tar_gz(good_bundle("1")),
                                           (fs::create_directories(bundle), bundle));
    ASSERT_TRUE(unpacked) << unpacked.error();
    archive = test::make_tar_gz(good_bundle("2"));
  }
  std::string version() { return test::read_text(bundle / "share/doc/README"); }
  // Nothing but the bundle stays beside it: the temporary folders are gone.
  void expect_only_the_bundle() {
    // Comparing the whole listing fails both on a leftover folder and on a missing bundle.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{bundle});
  }
  test::TempDir dir;
  fs::path bundle;
  std::vector<std::uint8_t> archive;
};

TEST_F(InstallTest, ReplacesTheBundle) {
  auto installed = install_bundle(archive, InstallContext{.bundle = bundle});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(version(), "2");
  expect_only_the_bundle();
}

TEST_F(InstallTest, SwapsBackWhenTheNewBundleCannotBePlaced) {
  int renames = 0;
  InstallContext context{.bundle = bundle, .rename = [&](const fs::path& from, const fs::path& to) {
                           // Only the second call fails, and it leaves the disk untouched; calls
                           // one and three really rename, so the version read afterwards shows
                           // whether the old bundle came back.
                           if (++renames == 2) return std::make_error_code(std::errc::io_error);
                           return rename_path(from, to);
                         }};
  auto installed = install_bundle(archive, context);
  ASSERT_FALSE(installed);
  EXPECT_EQ(renames, 3);  // aside, the failed one, and back
  EXPECT_EQ(version(), "1");
  expect_only_the_bundle();
}

TEST_F(InstallTest, HostileArchiveChangesNothing) {
  auto entries = good_bundle("2");
  // The bad entry is last, so the valid version "2" entries precede it and any unpacked copy of
  // them must be cleaned up too.
  entries.push_back({"orlune/../../escape", Kind::File, "x"});
  auto installed = install_bundle(test::make_tar_gz(entries), InstallContext{.bundle = bundle});
  ASSERT_FALSE(installed);
  EXPECT_EQ(version(), "1");
  expect_only_the_bundle();
  // From a folder directly inside apps, ../../escape would name this path.
  EXPECT_FALSE(fs::exists(dir.path / "escape"));
}

}  // namespace
}  // namespace orlune::update
