// services: xvfb wm bus pulse keyring fake-service
// The command line a desktop's own shortcut runs: `orlune --toggle-recording` twice around a
// second of sound uploads one recording and leaves the text on the clipboard,
// `--cancel-recording` throws a recording away, `--show-window` brings a hidden window back;
// each launch hands its request to the running program and ends with status 0. With no program
// running, --toggle-recording starts it hidden and recording, and --cancel-recording starts
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/command.h"
#include "support/dictation_page.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/service_requests.h"
#include "support/windows.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kText = "Đây là bản ghi từ phím tắt của máy.";
const Status kCopied{"idle", std::string("Copied: ") + kText};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
    fs::create_directories(data_dir);
    // Copied only: a paste would type into whichever window has the focus.
    write_file(
        data_dir / "settings.json",
        json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}, {"autoPaste", false}}.dump());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    ASSERT_EQ(run_command("printf '%s' e2e-token | secret-tool store --label=Orlune application "
                          "app.orlune.desktop key session_token")
                  .status,
              0);
  }

  // A launch of the program with one option, as a desktop shortcut makes it: its exit status
  // once it has ended, and nothing on its standard error.
  static std::optional<int> launch(const std::string& option) {
    Program later({.args = {option}});
    auto status = later.wait_exit();
    EXPECT_EQ(later.err(), "") << option;
    return status;
  }

  // The program's clipboard, as another program reads it.
  static std::string clipboard() { return command_output("xclip -o -selection clipboard"); }

  // Two toggles around a second of sound: one recording goes up and its text comes back.
  void dictate(const Program& app) {
    const auto uploads = transcriptions_received().size();
    ASSERT_EQ(launch("--toggle-recording"), 0);
    ASSERT_TRUE(page_shows(app, kListening)) << testing::PrintToString(page_statuses(app));
    ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
    const int before = microphone.accepted();
    ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));

    ASSERT_EQ(launch("--toggle-recording"), 0);
    ASSERT_TRUE(page_shows(app, kCopied))
        << testing::PrintToString(page_statuses(app)) << app.err();
    EXPECT_EQ(transcriptions_received().size(), uploads + 1);
    EXPECT_EQ(clipboard(), kText);
  }

  ToneMicrophone microphone;
};

TEST_F(CommandLine, ARunningProgramTakesEachRequestAsItsHotkey) {
  Program app(with_status_probe("running"));
  ASSERT_TRUE(page_ready(app)) << app.hooks().log() << app.err();
  ASSERT_NO_FATAL_FAILURE(dictate(app));

  // A recording cancelled: nothing goes up.
  const auto uploads = transcriptions_received().size();
  ASSERT_EQ(launch("--toggle-recording"), 0);
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  ASSERT_EQ(launch("--cancel-recording"), 0);
  EXPECT_TRUE(page_shows(app, kCancelled)) << testing::PrintToString(page_statuses(app));
  EXPECT_TRUE(page_sees_recording(app, false));
  EXPECT_EQ(transcriptions_received().size(), uploads);

  // The window hidden by minimising comes back.
  auto window = visible_window("Orlune");
  ASSERT_FALSE(window.empty());
  minimise(window);
  ASSERT_TRUE(pump_until([&] { return is_hidden(window); }));
  ASSERT_EQ(launch("--show-window"), 0);
  EXPECT_TRUE(pump_until([&] { return visible_window("Orlune") == window; }));

  EXPECT_EQ(app.err(), "");
}

TEST_F(CommandLine, WithNoProgramRunningToggleStartsItHiddenAndRecordingAndCancelStartsNothing) {
  Program cancel({.name = "cancel-alone", .args = {"--cancel-recording"}});
  EXPECT_EQ(cancel.wait_exit(), 0) << cancel.err();
  EXPECT_EQ(cancel.hooks().first("started"), std::nullopt) << cancel.hooks().log();

  const auto uploads = transcriptions_received().size();
  Launch hidden = with_status_probe("toggle-alone");
  hidden.args = {"--toggle-recording"};
  Program app(hidden);
  // Started hidden, it records and uploads without a page, and without WebKit at all: the
  // tray shows each state.
  ASSERT_TRUE(pump_until([&] {
    return tray_tooltip(app).find("Orlune — listening…") != std::string::npos;
  })) << tray_tooltip(app)
      << app.hooks().log() << app.err();
  const int before = microphone.accepted();
  ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));
  ASSERT_EQ(launch("--toggle-recording"), 0);
  ASSERT_TRUE(pump_until([&] { return clipboard() == kText; })) << app.err();
  EXPECT_EQ(transcriptions_received().size(), uploads + 1);
  EXPECT_TRUE(pump_until([&] {
    return tray_tooltip(app).find("Orlune — idle") != std::string::npos;
  })) << tray_tooltip(app);
  EXPECT_FALSE(maps_webkit(app.pid()));

  // All the while the window stayed hidden; shown, it gets its page.
  EXPECT_EQ(visible_window("Orlune"), "");
  ASSERT_EQ(launch("--show-window"), 0);
  EXPECT_FALSE(app.wait_for_window().empty());
  EXPECT_TRUE(page_ready(app)) << app.hooks().log();
  EXPECT_TRUE(maps_webkit(app.pid()));
  EXPECT_EQ(app.err(), "");
}

TEST_F(CommandLine, HelpAndAMistakeEndBeforeAnythingStarts) {
  const std::string program = shell_quoted(program_path().string());
  for (const char* asked : {" --help", " -h"}) {
    auto help = run_command(program + asked);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("orlune [OPTION…] [orlune://LINK]"), std::string::npos) << help.out;
    for (const char* option : {"--toggle-recording", "--cancel-recording", "--show-window",
                               "--hidden", "--version", "--remove-desktop-integration"})
      EXPECT_NE(help.out.find(option), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--automation"), std::string::npos) << help.out;
  }

  auto version = run_command(program + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orlune " ORLUNE_VERSION "\n");

  // A running program is not asked. A launch waits for the running program's answer, so
  // anything handed over would have run by the time it ends: the hidden window stays hidden,
  // and nothing records.
  Program app(with_status_probe("running"));
  ASSERT_TRUE(page_ready(app)) << app.hooks().log() << app.err();
  auto window = visible_window("Orlune");
  ASSERT_FALSE(window.empty());
  minimise(window);
  ASSERT_TRUE(pump_until([&] { return is_hidden(window); }));
  const std::vector<std::pair<std::string, std::string>> mistakes{
      {" --toggle", "Unknown option --toggle\n"},
      {" --show-window -x", "Unknown option -x\n"},
      {" --show-window --toggle-recording",
       "orlune: --toggle-recording and --show-window cannot be used together\n"},
  };
  for (const auto& [mistake, printed] : mistakes) {
    auto refused = run_command(program + mistake + " 2>&1");
    EXPECT_EQ(refused.status, 1) << mistake;
    EXPECT_EQ(refused.out, printed) << mistake;
  }
  EXPECT_TRUE(is_hidden(window));
  EXPECT_EQ(tray_tooltip(app).find("listening"), std::string::npos) << tray_tooltip(app);
  EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace orlune::test
