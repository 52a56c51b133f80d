// services: xvfb wm bus pulse keyring fake-service
// A window hidden in the tray gives up its page: the web view and its WebKit processes end
// after the release delay (shortened through the test hook). Without the page the hotkeys still
// dictate and paste and the tray still follows; showing the window again, by hotkey, second
// launch or sign-in link, makes the page anew as the user left it: signed in, at the last view,
// showing a recording the hotkey started while it was gone, or asking about a held link. A
// recording started while the page is released, or the tray menu opening, makes it ahead of a
// show, window still hidden.
#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/dictation_page.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/windows.h"
#include "support/xkeys.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kText = "Xin chào từ Orlune, đây là bản ghi thử.";
const std::string kListeningTip = "Orlune \xE2\x80\x94 listening\xE2\x80\xA6";
const std::string kIdleTip = "Orlune \xE2\x80\x94 idle (press the hotkey to record)";

// What a page publishes once it is up: the dictation panel's state label, the sign-in prompt,
// the view in the address, and that the bridge answers (the hotkeys' registration, which
// also tells the test that F9 is grabbed). THEN runs once the page is up, as the user would.
constexpr const char* kPageProbe = R"JS(
(async () => {
  const b = window.__ORLUNE__;
  while (!(await b.invoke("hotkey_status")).answered)
    await new Promise((resolve) => setTimeout(resolve, 50));
  // The page's own start-up has run once the awaited element is there.
  while (!document.querySelector(UNTIL)) await new Promise((resolve) => setTimeout(resolve, 50));
  const label = document.querySelector(".status-label");
  THEN
  const record = {
    ready: true,
    label: label ? label.textContent : null,
    prompt: document.querySelector("[role=alertdialog]") !== null,
    view: location.hash,
  };
  document.title = "probe " + JSON.stringify(record);
})();
)JS";

// The signed-in layout: the active tab, and the panel's status when the panel is shown.
constexpr const char* kSignedIn = ".nav-link[aria-current=page]";

std::string page_probe(const std::string& then = "", const std::string& until = kSignedIn) {
  std::string script = kPageProbe;
  script.replace(script.find("UNTIL"), 5, json(until).dump());
  script.replace(script.find("THEN"), 4, then);
  return script;
}

// The WebKit helper processes the program started and still runs (web and network process).
std::vector<std::string> webkit_children(pid_t parent) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    pid_t ppid = -1;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) ppid = std::stoi(line.substr(5));
    }
    if (ppid == parent && name.starts_with("WebKit")) found.push_back(name);
  }
  return found;
}

class PageRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto target = show_paste_target();
    target_ = target.window;
    entry_ = target.entry;
  }

  void SetUp() override {
    fs::create_directories(data_dir);
    write_file(data_dir / "settings.json",
               json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL")}}.dump());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    ASSERT_TRUE(store_session_token());
  }

  // A launch whose hidden window releases its page after `release_ms`.
  static Launch launch(std::string name, std::string then = "", int release_ms = 200) {
    return {.name = std::move(name),
            .page_script = page_probe(then),
            .hook_files = {{"orlune-page-release-ms", std::to_string(release_ms)}}};
  }

  static bool probe_ready(const Program& app) {
    return pump_until([&] {
      auto record = app.hooks().probe();
      return record && record->value("ready", false);
    });
  }

  // Minimises the window, which hides it, and waits until its page and processes are gone.
  static testing::AssertionResult hide_until_released(const Program& app) {
    auto window = visible_window("Orlune");
    if (window.empty()) return testing::AssertionFailure() << "no window";
    off_main([&] { minimise(window); });
    if (!pump_until([&] { return is_hidden(window); }))
      return testing::AssertionFailure() << "the window stayed";
    if (!pump_until([&] { return app.hooks().first("page-released ").has_value(); }))
      return testing::AssertionFailure() << "no release: " << app.hooks().log();
    if (!pump_until([&] { return webkit_children(app.pid()).empty(); }))
      return testing::AssertionFailure()
             << "still running: " << testing::PrintToString(webkit_children(app.pid()));
    return testing::AssertionSuccess();
  }

  // The next page's probe: the hook folder's script is taken once per page made.
  static void probe_next_page(const Program& app, const std::string& until = kSignedIn) {
    fs::remove(app.hooks().dir() / "orlune-hooks.log");
    app.hooks().inject(page_probe("", until));
  }

  // The tooltips the tray showed, in turn, until it showed `last`.
  static std::vector<std::string> tooltips_until(const Program& app, const std::string& last) {
    std::vector<std::string> seen;
    pump_until([&] {
      auto tip = tray_tooltip(app);
      for (const auto* known : {&kListeningTip, &kIdleTip})
        if (tip.find(*known) != std::string::npos && (seen.empty() || seen.back() != *known))
          seen.push_back(*known);
      return !seen.empty() && seen.back() == last;
    });
    return seen;
  }

  void focus_paste_target() { ASSERT_TRUE(test::focus_paste_target({target_, entry_})); }

  fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  Keyboard keyboard;
  ToneMicrophone microphone;

  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

TEST_F(PageRelease, HotkeysDictateWithoutThePageAndItComesBackShowingTheRecording) {
  // The user leaves the page at the settings view.
  Program app(
      launch("dictation", R"(document.querySelector('button[aria-label="Cài đặt"]').click();)"));
  ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
  ASSERT_EQ((*app.hooks().probe())["view"], "#settings");
  ASSERT_TRUE(hide_until_released(app));
  fs::remove(app.hooks().dir() / "orlune-hooks.log");

  // Dictation by hotkey: the tray follows, the text is pasted into the focused field.
  focus_paste_target();
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  keyboard.press("F9");
  EXPECT_EQ(tooltips_until(app, kListeningTip), std::vector<std::string>{kListeningTip});
  const int before = microphone.accepted();
  ASSERT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));
  keyboard.press("F9");
  EXPECT_TRUE(pump_until([] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == kText;
  })) << gtk_entry_get_text(GTK_ENTRY(entry_))
      << app.err();
  EXPECT_EQ(tooltips_until(app, kIdleTip).back(), kIdleTip);
  // The recording made the page ahead of a show; the window still hidden and the dictation
  // over, it goes again.
  EXPECT_TRUE(app.hooks().first("page-preparing ").has_value()) << app.hooks().log();
  EXPECT_TRUE(pump_until([&] {
    return app.hooks().first("page-released ").has_value() && webkit_children(app.pid()).empty();
  })) << app.hooks().log();

  // A recording started while the page is away; the show hotkey brings the page made for it,
  // which shows it as recording, at the view the user left, signed in and answering.
  probe_next_page(app);
  keyboard.press("F9");
  EXPECT_EQ(tooltips_until(app, kListeningTip).back(), kListeningTip);
  keyboard.press("ctrl+alt+s");
  ASSERT_TRUE(pump_until([] { return !visible_window("Orlune").empty(); }));
  ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
  EXPECT_EQ((*app.hooks().probe())["view"], "#settings");
  keyboard.press("F8");
  EXPECT_EQ(tooltips_until(app, kIdleTip).back(), kIdleTip);
}

// What is about to need the page makes it while the window stays hidden, so that showing it
// does not wait for a new web process: a recording started by hotkey (the page is up showing
// it before the show) and the tray menu opening (which may lead to "Show window").
TEST_F(PageRelease, WorkOrTheTrayMenuMakesThePageAheadOfTheShowWhichKeepsIt) {
  struct Case {
    const char* name;
    std::function<void(const Program&)> make_ahead;
    // A page made for nothing but a menu goes again after the usual delay: the show must come
    // before that.
    int release_ms;
    std::string label;
  };
  const Case cases[] = {
      {"recording",
       [this](const Program& app) {
         keyboard.press("F9");
         EXPECT_EQ(tooltips_until(app, kListeningTip).back(), kListeningTip);
       },
       200, "Đang nghe"},
      {"tray-menu", [](const Program& app) { open_tray_menu(app); }, 5000, "Sẵn sàng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program app(launch(c.name, "", c.release_ms));
    ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
    EXPECT_EQ((*app.hooks().probe())["label"], "Sẵn sàng");
    ASSERT_TRUE(hide_until_released(app));

    probe_next_page(app);
    c.make_ahead(app);
    ASSERT_TRUE(pump_until([&] { return app.hooks().first("page-made ").has_value(); }))
        << app.hooks().log();
    EXPECT_TRUE(app.hooks().first("page-preparing ").has_value()) << app.hooks().log();
    EXPECT_TRUE(visible_window("Orlune").empty());

    // The show keeps that page: no page is made for it, and it shows what goes on, at the
    // first view.
    fs::remove(app.hooks().dir() / "orlune-hooks.log");
    keyboard.press("ctrl+alt+s");
    ASSERT_TRUE(pump_until([] { return !visible_window("Orlune").empty(); }));
    ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
    EXPECT_FALSE(app.hooks().first("page-restoring ").has_value()) << app.hooks().log();
    EXPECT_EQ((*app.hooks().probe())["label"], c.label);
    EXPECT_EQ((*app.hooks().probe())["view"], "");
    if (c.label == "Đang nghe") {
      keyboard.press("F8");
      EXPECT_EQ(tooltips_until(app, kIdleTip).back(), kIdleTip);
    }
  }
}

// Started hidden, the program has no page and no WebKit until the window may be wanted: a
// recording makes none, the tray menu about to open makes it (the window still
// hidden), and the show keeps that page.
TEST_F(PageRelease, AHiddenStartMakesItsFirstPageForTheTrayMenuNotForARecording) {
  Launch hidden = launch("hidden-start", "", 5000);
  hidden.args = {"--hidden"};
  Program app(hidden);
  const auto tray_shows = [&app](const std::string& tip) {
    auto seen = tooltips_until(app, tip);
    return !seen.empty() && seen.back() == tip;
  };
  // Started: its tray is up, so a later launch finds it running rather than starting first.
  ASSERT_TRUE(tray_shows(kIdleTip)) << tray_tooltip(app) << app.err();
  // The requests as the hotkeys make them, through later launches: a launch is answered once
  // the program has started, whereas a key pressed before its grab would go nowhere.
  const auto request = [](const char* option) {
    Program later({.name = option + 2, .args = {option}});
    EXPECT_EQ(later.wait_exit(), 0) << later.err();
  };
  request("--toggle-recording");
  EXPECT_TRUE(tray_shows(kListeningTip)) << tray_tooltip(app) << app.err();
  request("--cancel-recording");
  EXPECT_TRUE(tray_shows(kIdleTip)) << tray_tooltip(app);
  EXPECT_FALSE(maps_webkit(app.pid()));
  EXPECT_TRUE(webkit_children(app.pid()).empty());

  open_tray_menu(app);
  ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
  EXPECT_TRUE(app.hooks().first("page-preparing ").has_value()) << app.hooks().log();
  EXPECT_EQ((*app.hooks().probe())["label"], "Sẵn sàng");
  EXPECT_TRUE(maps_webkit(app.pid()));
  EXPECT_TRUE(visible_window("Orlune").empty());

  // The page is made, if at all, before the window maps.
  fs::remove(app.hooks().dir() / "orlune-hooks.log");
  keyboard.press("ctrl+alt+s");
  ASSERT_TRUE(pump_until([] { return !visible_window("Orlune").empty(); }));
  EXPECT_FALSE(app.hooks().first("page-restoring ").has_value()) << app.hooks().log();
  EXPECT_EQ(app.err(), "");
}

// A later launch shows the window; a sign-in link nobody asked for shows it with the prompt.
TEST_F(PageRelease, ALaterLaunchOrALinkMakesThePageAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool prompt;
  };
  const Case cases[] = {
      {"second-launch", {}, false},
      {"held-link", {"orlune://auth?token=held-token"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program app(launch(c.name));
    ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
    ASSERT_TRUE(hide_until_released(app));

    probe_next_page(app, c.prompt ? "[role=alertdialog]" : kSignedIn);
    Program later({.name = std::string(c.name) + "-later", .args = c.args});
    EXPECT_EQ(later.wait_exit(), 0) << later.err();
    ASSERT_TRUE(pump_until([] { return !visible_window("Orlune").empty(); }));
    ASSERT_TRUE(probe_ready(app)) << app.hooks().log() << app.err();
    EXPECT_EQ((*app.hooks().probe())["prompt"], c.prompt);
    EXPECT_FALSE(webkit_children(app.pid()).empty());
  }
}

}  // namespace
}  // namespace orlune::test
