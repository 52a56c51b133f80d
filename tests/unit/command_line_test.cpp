#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orlune::app {
namespace {

using Args = std::vector<std::string>;

struct Good {
  Args args;
  std::optional<HotkeyAction> action;
  FirstStart first;
  bool help = false;
  bool automation = false;
  bool version = false;
  bool remove_integration = false;
};

TEST(ParseCommandLine, ReadsTheHotkeysRequestsAndWhatALaunchWithoutAnInstanceDoes) {
  const std::vector<Good> cases{
      {{}, std::nullopt, FirstStart::Shown},
      {{"orlune://auth?token=abc"}, std::nullopt, FirstStart::Shown},
      {{"--toggle-recording"}, HotkeyAction::Record, FirstStart::Hidden},
      {{"--cancel-recording"}, HotkeyAction::Cancel, FirstStart::None},
      {{"--show-window"}, HotkeyAction::Show, FirstStart::Shown},
      // Links and the automation switch go along with a request; a request may repeat.
      {{"orlune://auth?token=abc", "--toggle-recording"}, HotkeyAction::Record, FirstStart::Hidden},
      {{"--cancel-recording", "--cancel-recording"}, HotkeyAction::Cancel, FirstStart::None},
      {{"--automation"}, std::nullopt, FirstStart::Shown, false, true},
      {{"--automation", "--toggle-recording"},
       HotkeyAction::Record,
       FirstStart::Hidden,
       false,
       true},
      {{"--help"}, std::nullopt, FirstStart::Shown, true},
      {{"-h", "--show-window"}, HotkeyAction::Show, FirstStart::Shown, true},
      // A lone dash is an operand, not an option.
      {{"-"}, std::nullopt, FirstStart::Shown},
      // --hidden hides what would show; an explicit --show-window still shows.
      {{"--hidden"}, std::nullopt, FirstStart::Hidden},
      {{"--hidden", "orlune://auth?token=abc"}, std::nullopt, FirstStart::Hidden},
      {{"--hidden", "--show-window"}, HotkeyAction::Show, FirstStart::Shown},
      {{"--hidden", "--cancel-recording"}, HotkeyAction::Cancel, FirstStart::None},
      {{"--version"}, std::nullopt, FirstStart::Shown, false, false, true},
      {{"--remove-desktop-integration"},
       std::nullopt,
       FirstStart::Shown,
       false,
       false,
       false,
       true},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(c.args);
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error();
    EXPECT_EQ(parsed->action, c.action) << name;
    EXPECT_EQ(parsed->help, c.help) << name;
    EXPECT_EQ(parsed->automation, c.automation) << name;
    EXPECT_EQ(parsed->version, c.version) << name;
    EXPECT_EQ(parsed->remove_integration, c.remove_integration) << name;
    EXPECT_EQ(first_start(*parsed), c.first) << name;
  }
}

TEST(ParseCommandLine, RefusesUnknownOptionsValuesAndTwoRequests) {
  const std::vector<std::pair<Args, std::string>> cases{
      {{"--toggle"}, "unknown option --toggle"},
      {{"--Toggle-Recording"}, "unknown option --Toggle-Recording"},
      {{"orlune://x", "-x"}, "unknown option -x"},
      {{"--nope=1"}, "unknown option --nope"},
      {{"--show-window=yes"}, "option --show-window takes no value"},
      {{"--help="}, "option --help takes no value"},
      {{"--hidden=1"}, "option --hidden takes no value"},
      {{"--versions"}, "unknown option --versions"},
      {{"--toggle-recording", "--cancel-recording"},
       "--toggle-recording and --cancel-recording cannot be used together"},
      {{"--show-window", "orlune://x", "--toggle-recording"},
       "--show-window and --toggle-recording cannot be used together"},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = parse_command_line(args);
    ASSERT_FALSE(parsed) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(CommandLineHelp, ListsEveryOptionButNotTheTestSwitch) {
  const std::string help = command_line_help();
  for (const char* option : {"--toggle-recording", "--cancel-recording", "--show-window", "--help",
                             "--hidden", "--version", "--remove-desktop-integration"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(help.find("--automation"), std::string::npos);
}

// The desktop entry's actions, by name, with the arguments their Exec line gives the program.
std::map<std::string, Args> desktop_actions(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, Args> actions;
  std::string line, name;
  bool in_action = false;
  while (std::getline(file, line)) {
    if (line.starts_with('[')) in_action = line.starts_with("[Desktop Action ");
    if (!in_action) continue;
    if (line.starts_with("Name=")) name = line.substr(5);
    if (line.starts_with("Exec=")) {
      std::istringstream words(line.substr(5));
      Args args;
      for (std::string word; words >> word;) args.push_back(word);
      if (!args.empty()) args.erase(args.begin());  // the program
      actions[name] = args;
    }
  }
  return actions;
}

TEST(DesktopEntry, ItsActionsAreTheThreeRequests) {
  const auto actions = desktop_actions(ORLUNE_DESKTOP_ENTRY);
  const std::map<std::string, HotkeyAction> expected{
      {"Ghi âm / Dừng", HotkeyAction::Record},
      {"Huỷ ghi âm", HotkeyAction::Cancel},
      {"Hiện cửa sổ", HotkeyAction::Show},
  };
  ASSERT_EQ(actions.size(), expected.size());
  for (const auto& [name, action] : expected) {
    ASSERT_TRUE(actions.contains(name)) << name;
    auto parsed = parse_command_line(actions.at(name));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error();
    EXPECT_EQ(parsed->action, action) << name;
  }
}

}  // namespace
}  // namespace orlune::app
