/*
 * Checks how option names turn into a CommandLine, what a launch then does when no instance is
 * running, and that the option table and the reader agree. The tests pass a set of names instead
 * of a real argument list. Names in the set carry no leading dashes, while error texts and
 * action_option do.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orlune::app {
namespace {

using Names = std::set<std::string_view>;

// The reader asks about one name at a time through the callback, so a set is enough to stand for
// the command line and the order of the arguments plays no part.
Result<CommandLine> read(const Names& given) {
  return read_command_line([&](std::string_view name) { return given.contains(name); });
}

struct Good {
  Names given;
  std::optional<HotkeyAction> action;
  // Compared with first_start(*parsed), which is worked out from the parsed result and is not a
  // field of it.
  FirstStart first;
  bool hidden = false;
  bool automation = false;
  bool version = false;
  bool remove_integration = false;
};

TEST(ReadCommandLine, ReadsTheHotkeysRequestsAndWhatALaunchWithoutAnInstanceDoes) {
  const std::vector<Good> cases{
      {{}, std::nullopt, FirstStart::Shown},
      {{"toggle-recording"}, HotkeyAction::Record, FirstStart::Hidden},
      {{"cancel-recording"}, HotkeyAction::Cancel, FirstStart::None},
      {{"show-window"}, HotkeyAction::Show, FirstStart::Shown},
      {{"automation", "toggle-recording"}, HotkeyAction::Record, FirstStart::Hidden, false, true},
      // --hidden hides what would show; an explicit --show-window still shows.
      {{"hidden"}, std::nullopt, FirstStart::Hidden, true},
      {{"hidden", "show-window"}, HotkeyAction::Show, FirstStart::Shown, true},
      {{"hidden", "cancel-recording"}, HotkeyAction::Cancel, FirstStart::None, true},
      {{"version"}, std::nullopt, FirstStart::Shown, false, false, true},
      {{"remove-desktop-integration"}, std::nullopt, FirstStart::Shown, false, false, false, true},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(c.given);
    auto parsed = read(c.given);
    // ASSERT, because the lines below read through parsed. A refused row ends the whole test, so
    // later rows are not tried.
    ASSERT_TRUE(parsed) << name << ": " << parsed.error();
    EXPECT_EQ(parsed->action, c.action) << name;
    EXPECT_EQ(parsed->hidden, c.hidden) << name;
    EXPECT_EQ(parsed->automation, c.automation) << name;
    EXPECT_EQ(parsed->version, c.version) << name;
    EXPECT_EQ(parsed->remove_integration, c.remove_integration) << name;
    EXPECT_EQ(first_start(*parsed), c.first) << name;
  }
}

TEST(ReadCommandLine, RefusesTwoRequestsAtOnce) {
  // In the second row hidden is no request and so causes no conflict. The message names
  // toggle-recording first although the sorted set holds show-window before it, so the order comes
  // from the reader.
  const std::vector<std::pair<Names, std::string>> cases{
      {{"toggle-recording", "cancel-recording"},
       "--toggle-recording and --cancel-recording cannot be used together"},
      {{"show-window", "hidden", "toggle-recording"},
       "--toggle-recording and --show-window cannot be used together"},
  };
  for (const auto& [given, error] : cases) {
    auto parsed = read(given);
    ASSERT_FALSE(parsed) << testing::PrintToString(given);
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(CommandLineOptions, EveryOptionIsReadAndHelpListsAllButTheTestSwitch) {
  Names names;
  for (const auto& option : command_line_options()) {
    // insert reports false for a name already present, which catches duplicates. The set keeps
    // views, so the names' text must outlive this loop for the lookups after it.
    EXPECT_TRUE(names.insert(option.name).second) << option.name;
    EXPECT_FALSE(option.name.starts_with('-')) << option.name;
    EXPECT_EQ(option.listed, !option.description.empty()) << option.name;
    EXPECT_EQ(option.listed, option.name != "automation") << option.name;
    // An option the table offers that the reading ignores would parse and do nothing.
    auto alone = read({option.name});
    ASSERT_TRUE(alone) << option.name;
    const CommandLine nothing;
    EXPECT_TRUE(alone->action || alone->hidden != nothing.hidden ||
                alone->version != nothing.version ||
                alone->remove_integration != nothing.remove_integration ||
                alone->automation != nothing.automation)
        << option.name;
  }
  for (auto action : {HotkeyAction::Record, HotkeyAction::Cancel, HotkeyAction::Show})
    EXPECT_TRUE(names.contains(action_option(action).substr(2))) << action_option(action);
}

}  // namespace
}  // namespace orlune::app
