// services:
// The program's options as GLib's GApplication parses them: what each launch asks for, the
// operands (links) it leaves for the deep-link service, and the launches GLib refuses before
// anything starts. The desktop entry's actions parse to the three requests.
#include "platform/linux/gtk/command_line_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orlune::platform::linux {
namespace {

using Args = std::vector<std::string>;

struct Parsed {
  int status = -1;
  std::optional<Result<app::CommandLine>> command_line;
  Args operands;        // what reached the command line after the program name
  std::string printed;  // what GLib printed to standard error
};

std::string* g_printed = nullptr;

void capture_printerr(const gchar* text) {
  *g_printed += text;
}

// One launch through GApplication's own option handling, as the program makes it (without a
// bus name: the parsing is what is tested).
Parsed parse(const Args& args) {
  Parsed parsed;
  GApplication* application = g_application_new(
      nullptr, static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE |
                                              G_APPLICATION_HANDLES_COMMAND_LINE));
  add_command_line_options(application);
  auto on_options = +[](GApplication*, GVariantDict* options, gpointer data) -> int {
    static_cast<Parsed*>(data)->command_line = command_line_of(options);
    return -1;
  };
  auto on_command_line =
      +[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 1; i < argc; ++i) static_cast<Parsed*>(data)->operands.emplace_back(argv[i]);
    g_strfreev(argv);
    return 0;
  };
  g_signal_connect(application, "handle-local-options", G_CALLBACK(on_options), &parsed);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &parsed);

  std::vector<char*> argv{const_cast<char*>("orlune")};
  Args copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  g_printed = &parsed.printed;
  GPrintFunc earlier = g_set_printerr_handler(capture_printerr);
  parsed.status = g_application_run(application, static_cast<int>(argv.size() - 1), argv.data());
  g_set_printerr_handler(earlier);
  g_object_unref(application);
  return parsed;
}

TEST(CommandLineOptions, GLibReadsTheRequestsAndLeavesTheLinks) {
  struct Case {
    Args args;
    std::optional<app::HotkeyAction> action;
    bool hidden;
    Args operands;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt, false, {}},
      {{"orlune://auth?token=abc"}, std::nullopt, false, {"orlune://auth?token=abc"}},
      {{"orlune://auth?token=abc", "--toggle-recording"},
       app::HotkeyAction::Record,
       false,
       {"orlune://auth?token=abc"}},
      // A request may repeat; the test switch goes along with one.
      {{"--cancel-recording", "--cancel-recording"}, app::HotkeyAction::Cancel, false, {}},
      {{"--automation", "--show-window"}, app::HotkeyAction::Show, false, {}},
      {{"--hidden", "orlune://x"}, std::nullopt, true, {"orlune://x"}},
      // A lone dash is an operand; after "--" (which GLib leaves in) nothing is an option.
      {{"-"}, std::nullopt, false, {"-"}},
      {{"--", "--hidden"}, std::nullopt, false, {"--", "--hidden"}},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(c.args);
    Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.status, 0) << name << parsed.printed;
    ASSERT_TRUE(parsed.command_line && *parsed.command_line) << name;
    const app::CommandLine& command_line = **parsed.command_line;
    EXPECT_EQ(command_line.action, c.action) << name;
    EXPECT_EQ(command_line.hidden, c.hidden) << name;
    EXPECT_EQ(command_line.automation, !c.args.empty() && c.args.front() == "--automation") << name;
    EXPECT_EQ(parsed.operands, c.operands) << name;
    EXPECT_EQ(parsed.printed, "") << name;
  }
}

TEST(CommandLineOptions, MistakesEndWithStatusOneBeforeTheProgramReadsAnything) {
  const std::vector<std::pair<Args, std::string>> refused{
      {{"--toggle"}, "Unknown option --toggle\n"},
      {{"orlune://x", "-x"}, "Unknown option -x\n"},
      {{"--Toggle-Recording"}, "Unknown option --Toggle-Recording\n"},
  };
  for (const auto& [args, printed] : refused) {
    Parsed parsed = parse(args);
    EXPECT_EQ(parsed.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(parsed.printed, printed);
    EXPECT_FALSE(parsed.command_line) << testing::PrintToString(args);
    EXPECT_TRUE(parsed.operands.empty());
  }
  // GLib parses two requests; the program refuses them.
  Parsed both = parse({"--toggle-recording", "--cancel-recording"});
  ASSERT_TRUE(both.command_line);
  ASSERT_FALSE(*both.command_line);
  EXPECT_EQ(both.command_line->error(),
            "--toggle-recording and --cancel-recording cannot be used together");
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
  const std::map<std::string, app::HotkeyAction> expected{
      {"Ghi âm / Dừng", app::HotkeyAction::Record},
      {"Huỷ ghi âm", app::HotkeyAction::Cancel},
      {"Hiện cửa sổ", app::HotkeyAction::Show},
  };
  ASSERT_EQ(actions.size(), expected.size());
  for (const auto& [name, action] : expected) {
    ASSERT_TRUE(actions.contains(name)) << name;
    Parsed parsed = parse(actions.at(name));
    ASSERT_TRUE(parsed.command_line && *parsed.command_line) << name << parsed.printed;
    EXPECT_EQ((*parsed.command_line)->action, action) << name;
    EXPECT_TRUE(parsed.operands.empty()) << name;
  }
}

}  // namespace
}  // namespace orlune::platform::linux
