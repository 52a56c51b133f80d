// services: xvfb wm bus keyring pulse local-service
// Dictation by hotkey against the local service: signed in through the service's own sign-in
// and the orlune: link, F9 starts recording, a spoken sentence goes into the virtual
// microphone, F9 again, and the recognised words are pasted into the focused field of another
// program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/command.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/speech_mic.h"
#include "support/windows.h"

namespace {

namespace fs = std::filesystem;
namespace test = orlune::test;
using namespace std::chrono_literals;
using nlohmann::json;
using orlune::testing::Microphone;

// Beside this executable in the build's tests/ folder, so it outlives the run's own folder.
fs::path artifacts() {
  return fs::canonical("/proc/self/exe").parent_path() / "artifacts/offline_hotkey";
}

// Desktop tools run off the main thread: the paste target answers focus and clipboard
// requests only while this thread keeps its main loop going.
std::string desktop(const std::string& command) {
  return test::off_main([&] { return test::command_output(command); });
}

TEST(OfflineHotkey, F9SpeechF9PastesTheRecognisedWordsIntoTheFocusedField) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path root = test::test_root();
  const std::string service = test::harness_env("ORLUNE_TEST_LOCAL_SERVICE_URL");
  fs::remove_all(artifacts());
  fs::create_directories(artifacts());
  auto data = fs::path(test::harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  fs::create_directories(data);
  test::write_file(data / "settings.json", json{{"apiBaseUrl", service}}.dump());

  // The browser's part of signing in: the sign-in page's button posts, the answer is the link.
  httplib::Client browser(service);
  auto approved = browser.Post("/auth/google/approve", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved && approved->status == 303);
  std::string link = approved->get_header_value("Location");
  ASSERT_TRUE(link.starts_with("orlune://auth?token=")) << link;

  // The desktop starts the program with the link.
  // A link that starts the program answers no sign-in of it: the page asks, and the user
  // (this script) accepts.
  test::Program app({.name = "app", .args = {link}, .page_script = R"JS(
         (async () => {
           const b = window.__ORLUNE__;
           await b.invoke('confirm_sign_in', {accept: true});
           // F9 is grabbed on the registration's own thread: pressed only once it is done.
           while (!(await b.invoke('hotkey_status')).answered)
             await new Promise((resolve) => setTimeout(resolve, 50));
           document.title = 'probe {"hotkeys": true}';
         })();)JS"});
  ASSERT_FALSE(app.wait_for_window().empty()) << app.err();
  ASSERT_TRUE(test::pump_until([&] {
    auto record = app.hooks().probe();
    return record && record->value("hotkeys", false);
  })) << app.err();

  // Another program's text field has the focus.
  GtkWidget* target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(target), "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(target), 500, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(target), entry);
  gtk_widget_show_all(target);
  std::string target_window;
  ASSERT_TRUE(test::pump_until(
      [&] { return !(target_window = test::visible_window("Paste target")).empty(); }));
  test::off_main([&] { test::activate(target_window); });
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(test::pump_until(
      [&] { return gtk_window_is_active(GTK_WINDOW(target)) && gtk_widget_has_focus(entry); }));

  // F9, the sentence into the microphone, F9.
  auto voice = orlune::testing::speech(root, "one two three four five six seven eight nine ten");
  ASSERT_GT(voice.size(), std::size_t(Microphone::kRate)) << "espeak-ng made no speech";
  Microphone mic(std::getenv("ORLUNE_TEST_MIC_FIFO"));
  desktop("xdotool key F9");
  // The recorder takes the source at once; half a second of silence before the words.
  test::pump_for(500ms);
  mic.say(voice);
  ASSERT_TRUE(test::pump_until([&] { return mic.quiet(); }));
  test::pump_for(700ms);
  desktop("xdotool key F9");

  // The recognised words arrive in the field, and stay on the clipboard.
  std::string pasted;
  const bool arrived = test::pump_until(
      [&] {
        pasted = gtk_entry_get_text(GTK_ENTRY(entry));
        return !pasted.empty();  // the paste puts the whole text in at once
      },
      90s);
  desktop("import -window root " + test::shell_quoted((artifacts() / "pasted.png").string()));
  ASSERT_TRUE(arrived) << "entry holds: " << pasted << "\nprogram: " << app.err()
                       << "\nservice: " << test::read_file(root / "local-service.log");
  int words = 0;
  for (const char* word :
       {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
    words += std::regex_search(pasted, std::regex(std::string("\\b") + word + "\\b"));
  EXPECT_GE(words, 7) << "pasted: " << pasted;
  EXPECT_EQ(desktop("xclip -o -selection clipboard"), pasted);
  gtk_widget_destroy(target);
}

}  // namespace
