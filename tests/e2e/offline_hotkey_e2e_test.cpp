// services: xvfb wm bus keyring pulse local-service
// Dictation by hotkey against the local service: signed in through the service's own sign-in
// and the orlune: link, F9 starts recording, a spoken sentence goes into the virtual
// microphone, F9 again, and the recognised words are pasted into the focused field of another
// program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/speech_mic.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using orlune::testing::Microphone;

const char* kProgram = ORLUNE_BINARY_DIR "/src/orlune";
const fs::path kArtifacts = ORLUNE_BINARY_DIR "/tests/artifacts/offline_hotkey";

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the test's own window answering (focus, the paste's clipboard request) while it waits.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::string run(const std::string& command) {
  auto result = std::async(std::launch::async, [command] { return shell_output(command); });
  eventually([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
  return result.get();
}

// One launch of the program with `args`; terminated at scope exit.
struct Program {
  pid_t pid = -1;
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string window_of(const std::string& name) {
  auto out = shell_output("xdotool search --onlyvisible --name '^" + name + "$'");
  return out.substr(0, out.find('\n'));
}

TEST(OfflineHotkey, F9SpeechF9PastesTheRecognisedWordsIntoTheFocusedField) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  fs::path root = std::getenv("ORLUNE_TEST_ROOT");
  std::string service = std::getenv("ORLUNE_TEST_LOCAL_SERVICE_URL");
  fs::remove_all(kArtifacts);
  fs::create_directories(kArtifacts);
  auto data = fs::path(std::getenv("XDG_DATA_HOME")) / "app.orlune.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << json{{"apiBaseUrl", service}}.dump();

  // The browser's part of signing in: the sign-in page's button posts, the answer is the link.
  httplib::Client browser(service);
  auto approved = browser.Post("/auth/google/approve", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved && approved->status == 303);
  std::string link = approved->get_header_value("Location");
  ASSERT_TRUE(link.starts_with("orlune://auth?token=")) << link;

  // The desktop starts the program with the link.
  Program app({link});
  ASSERT_TRUE(eventually([] { return !window_of("Orlune").empty(); }, 30s));

  GtkWidget* target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(target), "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(target), 500, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(target), entry);
  gtk_widget_show_all(target);
  ASSERT_TRUE(eventually([] { return !window_of("Paste target").empty(); }));
  run("xdotool windowactivate --sync " + window_of("Paste target"));
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(eventually(
      [&] { return gtk_window_is_active(GTK_WINDOW(target)) && gtk_widget_has_focus(entry); }));

  auto voice = orlune::testing::speech(root, "one two three four five six seven eight nine ten");
  ASSERT_GT(voice.size(), std::size_t(Microphone::kRate)) << "espeak-ng made no speech";
  Microphone mic(std::getenv("ORLUNE_TEST_MIC_FIFO"));
  run("xdotool key F9");
  // The recorder takes the source at once; half a second of silence before the words.
  eventually([] { return false; }, 500ms);
  mic.say(voice);
  ASSERT_TRUE(eventually([&] { return mic.quiet(); }, 30s));
  eventually([] { return false; }, 700ms);
  run("xdotool key F9");

  std::string pasted;
  bool arrived = eventually(
      [&] {
        pasted = gtk_entry_get_text(GTK_ENTRY(entry));
        return !pasted.empty();  // the paste puts the whole text in at once
      },
      90s);
  run("import -window root '" + (kArtifacts / "pasted.png").string() + "'");
  ASSERT_TRUE(arrived) << "entry holds: " << pasted
                       << "\nservice: " << slurp(root / "local-service.log");
  int words = 0;
  for (const char* word :
       {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
    words += std::regex_search(pasted, std::regex(std::string("\\b") + word + "\\b"));
  EXPECT_GE(words, 7) << "pasted: " << pasted;
  EXPECT_EQ(run("xclip -o -selection clipboard"), pasted);
  gtk_widget_destroy(target);
}

}  // namespace
