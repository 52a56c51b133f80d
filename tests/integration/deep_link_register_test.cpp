// services:
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/linux/desktop/deep_link_linux.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;

using test::command_output;
using test::read_file;

// Both environment variables must be set before a test object is built, since an fs::path made
// from a null pointer is undefined. The handler script, its record and the blocked folder live
// under `root`. The xdg-mime runs inherit XDG_DATA_HOME, so they look in the same data home the
// tests register into.
class SchemeRegistration : public ::testing::Test {
 protected:
  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  fs::path data_home = std::getenv("XDG_DATA_HOME");
  // Built from `data_home`, so it has to stay declared after it: members initialise in declaration
  // order.
  fs::path entry = data_home / "applications" / platform::linux::kSchemeHandlerFile;

  // A stand-in program that writes each argument it gets, NUL-terminated, to `record`. The
  // record appears whole, under its name only once complete.
  fs::path make_recorder(const fs::path& dir, const fs::path& record) {
    fs::create_directories(dir);
    auto program = dir / "record args";
    const auto partial = test::shell_quoted(record.string() + ".partial");
    // The doubled backslash leaves \0 for the shell's printf to turn into a NUL; a real NUL in
    // this literal would cut the script short. `partial` is already quoted, so it is spliced in as
    // it is.
    test::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                                  partial + " && mv " + partial + " " +
                                  test::shell_quoted(record.string()) + "\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
};

TEST_F(SchemeRegistration, MakesTheExecutableTheDefaultHandlerTakingTheLinkAsOneArgument) {
  // The characters the Exec quoting has to escape, in the folder name. ("%" is left out: GIO
  // checks the program exists before it expands "%%".)
  auto record = root / "args";
  auto program = make_recorder(root / "we\"ird `$HOME` back\\slash", record);

  ASSERT_TRUE(platform::linux::register_scheme_handler(program, data_home));
  auto text = read_file(entry);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orlune;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
  EXPECT_EQ(command_output("xdg-mime query default x-scheme-handler/orlune"),
            "orlune-handler.desktop");

  // GIO reads the entry as a desktop would and runs it with a link.
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_filename(entry.c_str()), &g_object_unref);
  ASSERT_TRUE(info);
  // The %2B and %20 must arrive undecoded, and a shell given this text unquoted would split it at
  // & and run the $(...).
  const std::string link = "orlune://auth?token=abc%2B1%20x&x=$(touch /tmp/pwned)";
  // A one-node list on the stack, with no next or previous node, so there is no list to free.
  GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(
      g_app_info_launch_uris(reinterpret_cast<GAppInfo*>(info.get()), &uris, nullptr, &error))
      << (error ? error->message : "");
  // A successful launch only means the process was started, so the record has to be waited for.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(record); })) << "the handler never ran";
  // The single NUL at the end shows there was exactly one argument; a link split in two would have
  // left another NUL inside.
  EXPECT_EQ(read_file(record), link + std::string(1, '\0'));
}

TEST_F(SchemeRegistration, RepeatingItKeepsTheEntryAndTakesTheDefaultBack) {
  auto program = make_recorder(root / "bin", root / "unused");
  ASSERT_TRUE(platform::linux::register_scheme_handler(program, data_home));
  auto first = read_file(entry);
  // With the entry file still in place, only the default has changed, so the second registration
  // must set it again even though the text stays the same.
  ASSERT_EQ(system("xdg-mime default other.desktop x-scheme-handler/orlune"), 0);
  ASSERT_TRUE(platform::linux::register_scheme_handler(program, data_home));
  EXPECT_EQ(read_file(entry), first);
  EXPECT_EQ(command_output("xdg-mime query default x-scheme-handler/orlune"),
            "orlune-handler.desktop");
}

TEST_F(SchemeRegistration, FailuresAreReportedAsText) {
  auto program = make_recorder(root / "bin", root / "unused");

  auto blocked = root / "blocked";
  test::write_file(blocked, "a file where a folder should be");
  auto not_a_folder = platform::linux::register_scheme_handler(program, blocked);
  ASSERT_FALSE(not_a_folder);
  EXPECT_TRUE(not_a_folder.error().starts_with("cannot create ")) << not_a_folder.error();

  // Without xdg-mime on the search path the default cannot be set.
  std::string saved_path = std::getenv("PATH");
  setenv("PATH", (root / "empty").c_str(), 1);
  auto no_tool = platform::linux::register_scheme_handler(program, root / "fresh-data");
  // Restored before the assertions: a failed ASSERT returns at once and would leave later tests
  // without their PATH.
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(no_tool);
  EXPECT_TRUE(no_tool.error().starts_with("xdg-mime: ")) << no_tool.error();
}

TEST(DesktopExecLine, QuotesOnlyWhatNeedsQuoting) {
  EXPECT_EQ(platform::linux::desktop_exec_line("/opt/Orlune/bin/orlune"),
            "/opt/Orlune/bin/orlune %u");
  EXPECT_EQ(platform::linux::desktop_exec_line("/opt/100%/orlune"), "/opt/100%%/orlune %u");
  // Two layers of escaping: a quote becomes \" for the Exec quoting, then \\" for the desktop
  // file's string, and a backslash grows from one to two to four. The %u stays outside the quotes.
  EXPECT_EQ(platform::linux::desktop_exec_line("/a b/\"$`\\%"), R"("/a b/\\"\\$\\`\\\\%%" %u)");
  EXPECT_EQ(platform::linux::desktop_exec_line("/a\nb"), R"("/a\nb" %u)");
}

}  // namespace
}  // namespace orlune
