/*
 * Checks the transcript history at two levels. The first tests call the store functions on a file
 * in a temporary folder and look at the entries, the line count, the file modes and what survives
 * damage or a kill. The later ones drive whole dictation runs through HistoryRig, whose fake shell
 * records the events, clipboard, key events and tray that a run leaves behind, while a settable
 * answer plays the service. There a run stores its text, announces it and shows the tray's paste
 * item, and the commands and the preference take all that away again.
 */
#include "settings/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/dictation_io.h"
#include "app/history.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/wav_builder.h"
#include "tray/tray.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::Transcript;

// Only the permission bits are kept, so a folder and a file compare alike. If stat fails, the
// zeroed struct makes this return 0 on top of the reported failure.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

struct HistoryFile {
  test::FakeShell shell;  // only for its fresh temporary folder
  // Built from shell.data_dir, so shell must stay declared above it. Nothing here makes the file
  // itself, so a test starts with no history.
  fs::path file = shell.data_dir / "state" / "orlune" / "history";
};

TEST(HistoryStore, KeepsTheLastHundredNewestLastInAFileOnlyTheUserReads) {
  HistoryFile h;
  EXPECT_TRUE(settings::read_history(h.file).empty());
  // A text with a line break and quotes stays one line of the file.
  const Transcript first{"dòng một\ndòng \"hai\"", 1'765'944'000'000, 2.5};
  // The first save also has to bring the file and its folder into being with the modes checked
  // below.
  ASSERT_TRUE(settings::append_history(h.file, first));
  EXPECT_EQ(settings::read_history(h.file), std::vector<Transcript>{first});
  EXPECT_EQ(mode_of(h.file), 0600u);
  EXPECT_EQ(mode_of(h.file.parent_path()), 0700u);

  // With the entry above this makes 101 appends against a limit of 100, so exactly one entry, the
  // first, has to go.
  for (int i = 1; i <= 100; ++i)
    ASSERT_TRUE(settings::append_history(h.file, {"lần " + std::to_string(i), i, 1.0}));
  const auto kept = settings::read_history(h.file);
  ASSERT_EQ(kept.size(), settings::kHistoryLimit);
  EXPECT_EQ(kept.front().text, "lần 1") << "the oldest, the first entry, went first";
  EXPECT_EQ(kept.back().text, "lần 100");
  const std::string text = test::read_file(h.file);
  // As many line breaks as entries: the last line is ended too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);

  // The page's list is newest first.
  const auto listed = settings::history_json(kept);
  // Comparing the dumped string also fixes the key order text, at, seconds; a plain nlohmann::json
  // object would sort its keys and put "at" first.
  EXPECT_EQ(listed.front().dump(), R"({"text":"lần 100","at":100,"seconds":1.0})");
  EXPECT_EQ(listed.back().at("text"), "lần 1");

  ASSERT_TRUE(settings::clear_history(h.file));
  EXPECT_FALSE(fs::exists(h.file));
  EXPECT_TRUE(settings::clear_history(h.file)) << "nothing to clear is no error";
}

// A damaged file never stops the program: what can be read is kept, the rest is dropped at the
// next save.
TEST(HistoryStore, DamagedLinesAreSkipped) {
  const std::string good = R"({"text":"một","at":1,"seconds":1.5})";
  // Each pair is the raw content of a file and the texts that must still be read from it, in file
  // order.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {good + "\n" + R"({"text":"hai","at":2,"sec)", {"một"}},               // torn last line
      {good + "\n" + R"({"text":"ba","at":3,"seconds":1})", {"một", "ba"}},  // no last line break
      {"\x01\xff garbage\n" + good + "\n", {"một"}},
      {R"({"text":5,"at":1,"seconds":1})"
       "\n"
       R"({"text":"x","at":"1","seconds":1})"
       "\n" +
           good + "\n[]\nnull\n\n",
       {"một"}},
      {"", {}},
  };
  for (const auto& [file_text, texts] : cases) {
    SCOPED_TRACE(file_text);
    HistoryFile h;
    // The damaged file is planted before any append has run, so the folder is made here.
    fs::create_directories(h.file.parent_path());
    test::write_file(h.file, file_text);
    std::vector<std::string> read;
    for (const auto& entry : settings::read_history(h.file)) read.push_back(entry.text);
    EXPECT_EQ(read, texts);
    // Appending must rewrite the file, not add to its end: after the torn "hai" line or the
    // unended "ba" line, the new entry would otherwise share a line with old text and be lost with
    // it.
    ASSERT_TRUE(settings::append_history(h.file, {"mới", 9, 1}));
    read.push_back("mới");
    EXPECT_EQ(settings::read_history(h.file).size(), read.size());
    const std::string saved = test::read_file(h.file);
    // In the torn case one entry was readable, so the saved file has two lines: "một" and "mới".
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), static_cast<long>(read.size()))
        << "the save writes only whole entries";
  }
}

// A child process adds entries as fast as it can and is killed (SIGKILL) at a random moment:
// the file always holds whole, consecutive entries up to at least the last one it reported.
TEST(HistoryStore, AKillLeavesTheOldListOrTheNew) {
  // The fixed seed gives the same series of stopping points in each run of the test; where in a
  // save the kill lands still depends on scheduling.
  std::mt19937 random(20261218);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    HistoryFile h;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The child leaves this loop only by the kill or by _exit, which skips the exit handlers and
      // buffered output it inherited from the test process.
      for (int n = 1;; ++n) {
        // The number goes into the pipe only after its save has returned true, so a number the
        // parent has read stands for an entry that must be in the file.
        if (!settings::append_history(h.file, {std::to_string(n), n, 1}, 20)) ::_exit(1);
        (void)::write(fds[1], &n, sizeof n);
      }
    }
    ::close(fds[1]);
    const int stop_after = std::uniform_int_distribution(1, 40)(random);
    int reported = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // ends the loop instead of blocking for good.
    while (reported < stop_after && ::read(fds[0], &reported, sizeof reported) == sizeof reported) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    // An exit status instead of a signal means an append failed in the child, and the file would
    // then say nothing about kills.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";

    const auto entries = settings::read_history(h.file);
    ASSERT_FALSE(entries.empty());
    const int last = std::stoi(entries.back().text);
    // The child runs on between its last report and the kill, so the file may be ahead of
    // stop_after but not behind it.
    EXPECT_GE(last, stop_after);
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(std::min(last, 20)));
    // Entries must count up without a gap to the last one. With last = 25 there are 20 entries,
    // and the first must be 25 - 19 = 6; with last = 7 there are 7, starting at 1.
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i].text, std::to_string(last - static_cast<int>(entries.size() - 1 - i)));
    const std::string text = test::read_file(h.file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(entries.size()));
  }
}

// ---- the run, the commands, the tray ---------------------------------------------------------

// A signed-in user whose service answers `answer`; the run is driven from its audio on.
struct HistoryRig {
  HistoryRig() {
    app.state->history_file = shell.data_dir / "state" / "orlune" / "history";
    app.state->config_home = shell.data_dir / "config";  // where set_preferences puts autostart
    EXPECT_TRUE(settings::save_token(app, "token-1"));
    auto s = settings::Settings::defaults();
    // With automatic paste off, a run leaves its text on the clipboard; the paste test turns it on
    // again.
    s.autoPaste = false;
    EXPECT_TRUE(settings::save_settings(app, s));
    // Replaces the waits within a run with nothing, so the tests don't spend real time on them.
    io.dictation.pause = [](std::chrono::milliseconds) {};
    // Captures the rig and reads the answer at call time, so a test can change it between runs.
    // The rig must therefore stay where it was built.
    io.dictation.transcribe = [this](const auto&...) -> Result<api::TranscribeResponse> {
      if (!answer) return std::unexpected(answer.error());
      api::TranscribeResponse response;
      response.text = *answer;
      return response;
    };
  }

  // A run with 1.5 s of 16 kHz audio.
  void dictate(std::string text) {
    answer = std::move(text);
    (void)app::transcribe_recording(app, ByteChunks(test::pcm16_wav(16000, samples)), io.dictation,
                                    std::nullopt);
  }

  // Folds three outcomes into one string: an unknown command, "error: " with the message, or the
  // dumped JSON. A command with nothing to return gives "null".
  std::string command(std::string_view name, const json& args = json::object()) {
    auto reply = app::dispatch_command_with(app, name, args, io);
    if (!reply) return "(no such command)";
    return *reply ? (*reply)->dump() : "error: " + reply->error();
  }

  // Reads the list through the command, as the page gets it, and not from the file. An error reply
  // isn't JSON, so parsing it throws and fails the test.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& entry : json::parse(command("recent_transcripts")))
      out.push_back(entry.at("text"));
    return out;
  }

  // Needs tray::create to have run, since the menu is looked up in the tray it makes. The item is
  // always expected in the menu; only its visible flag changes.
  bool paste_item_shown() {
    std::lock_guard lock(shell.mutex);
    for (const auto& item : shell.trays.at("orlune-tray").spec.menu)
      if (item.id == tray::kPasteLastItem) return item.visible;
    ADD_FAILURE() << "no paste item";
    return false;
  }

  // Sends a full set of preferences with the defaults for everything but the history, so any other
  // preference a test had changed is reset.
  void set_history(bool on) {
    auto preferences = settings::preferences_to_json(settings::Preferences{});
    preferences["history"] = on;
    EXPECT_EQ(command("set_preferences", {{"preferences", preferences}}), "null");
  }

  // The order of these members matters: app is made from shell, and state is a reference into app.
  test::FakeShell shell;
  app::AppHandle app = shell.handle();
  const Ref<app::AppState>& state = app.state;
  app::CommandIo io;
  Result<std::string> answer = std::string();
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(24000, 500);
};

TEST(History, SuccessfulRunsAreListedNewestFirstAndAnnounced) {
  HistoryRig r;
  ASSERT_TRUE(tray::create(r.app));
  EXPECT_EQ(r.command("recent_transcripts"), "[]");
  EXPECT_FALSE(r.paste_item_shown());

  r.dictate("xin chào");
  // Calls the run directly, because dictate would overwrite the error with a text.
  r.answer = std::unexpected(std::string("HTTP 500: boom"));
  (void)app::transcribe_recording(r.app, ByteChunks(test::pcm16_wav(16000, r.samples)),
                                  r.io.dictation, std::nullopt);
  r.dictate("");  // nothing was said: nothing to keep
  r.dictate("tạm biệt");
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"tạm biệt", "xin chào"}));

  const auto listed = json::parse(r.command("recent_transcripts"));
  // 24000 samples at 16000 per second make 1.5 seconds; the length comes from the audio, as the
  // service's answer sets only a text.
  EXPECT_EQ(listed[0].at("seconds"), 1.5);
  const auto added = r.shell.events_named(app::kTranscriptAddedEvent);
  // Four runs, two events: neither the failed run nor the empty one is announced.
  ASSERT_EQ(added.size(), 2u);
  // The event carries the same object as the list, so a page can put it on top without asking
  // again.
  EXPECT_EQ(json::parse(added.back().second), listed[0]);
  // The run's own status comes first: storing the text never holds the paste back.
  EXPECT_EQ(r.shell.events.back().first, app::kTranscriptAddedEvent);
  EXPECT_EQ(r.shell.clipboard, "tạm biệt");
  EXPECT_TRUE(r.paste_item_shown());

  EXPECT_EQ(r.command("clear_history"), "null");
  EXPECT_EQ(r.command("recent_transcripts"), "[]");
  EXPECT_FALSE(fs::exists(r.state->history_file));
  EXPECT_FALSE(r.paste_item_shown());
}

TEST(History, TurningThePreferenceOffDeletesItAndKeepsNothing) {
  HistoryRig r;
  ASSERT_TRUE(tray::create(r.app));
  r.dictate("một");
  // Without this check the deletion below would also pass if nothing had ever been stored.
  ASSERT_TRUE(fs::exists(r.state->history_file));

  r.set_history(false);
  EXPECT_FALSE(fs::exists(r.state->history_file));
  EXPECT_FALSE(r.paste_item_shown());
  r.dictate("hai");
  EXPECT_EQ(r.shell.clipboard, "hai") << "the run itself goes on as before";
  EXPECT_FALSE(fs::exists(r.state->history_file));
  // The one event is from "một"; the run made while the preference was off added none.
  EXPECT_EQ(r.shell.events_named(app::kTranscriptAddedEvent).size(), 1u);

  r.set_history(true);
  r.dictate("ba");
  // Turning the history on again starts from nothing: "một" was deleted and "hai" was not stored.
  EXPECT_EQ(r.texts(), std::vector<std::string>{"ba"});
}

// A file left behind while the preference was off (an older version, a settings file edited by
// hand) is deleted at start; otherwise the tray's item follows what is stored.
TEST(History, StartUpShowsThePasteItemOrDeletesAnUnwantedHistory) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    HistoryRig r;
    // append_history is given only a path and an entry, so it can plant a file whatever the
    // preference says.
    ASSERT_TRUE(settings::append_history(r.state->history_file, {"cũ", 1, 1}));
    auto preferences = settings::Preferences{};
    preferences.history = on;
    ASSERT_TRUE(settings::save_preferences(r.app, preferences));
    ASSERT_TRUE(tray::create(r.app));
    // Runs after the tray exists, since it has an item there to show or leave hidden.
    app::recover_transcripts(r.app);
    EXPECT_EQ(r.paste_item_shown(), on);
    EXPECT_EQ(fs::exists(r.state->history_file), on);
  }
}

// "Dán lại lần cuối" delivers the newest text exactly as a run does: clipboard, paste keys,
// status.
TEST(History, TheTrayPastesTheLastTranscriptAgain) {
  HistoryRig r;
  // The callback holds its own copy of the handle, because the paste goes on in another thread
  // after the menu call.
  ASSERT_TRUE(tray::create(r.app, {}, [app = r.app] { app::paste_last_transcript(app); }));
  r.shell.trays.at("orlune-tray").spec.on_menu(tray::kPasteLastItem);  // nothing stored yet
  EXPECT_TRUE(r.shell.events_named("status").empty());
  auto s = settings::load_settings(r.app);
  // The rig switches this off; without it the two runs would leave no key events to compare with.
  s.autoPaste = true;
  ASSERT_TRUE(settings::save_settings(r.app, s));
  r.dictate("cũ hơn");
  r.dictate("lần cuối");
  std::vector<std::string> run_keys;
  std::size_t statuses = 0;
  {
    std::lock_guard lock(r.shell.mutex);
    // A different text on the clipboard shows that the paste itself puts the transcript back.
    // Taking the key events out leaves an empty list, so what appears there later belongs to the
    // paste alone.
    r.shell.clipboard = "khác";
    run_keys = std::exchange(r.shell.key_events, {});
  }
  // The runs have sent statuses of their own; the wait below accepts only a status beyond this
  // count.
  statuses = r.shell.events_named("status").size();
  ASSERT_FALSE(run_keys.empty());

  r.shell.trays.at("orlune-tray").spec.on_menu(tray::kPasteLastItem);
  // The paste's last word: after it, its thread no longer touches the shell.
  ASSERT_TRUE(test::eventually([&] {
    auto now = r.shell.events_named("status");
    return now.size() > statuses &&
           json::parse(now.back().second).at("message") == "Pasted: lần cuối";
  }));
  std::lock_guard lock(r.shell.mutex);
  EXPECT_EQ(r.shell.clipboard, "lần cuối");
  // The keys of the repeated paste must equal the tail of the runs' keys. If one paste made 2
  // events, run_keys would hold 4 and its last 2 would be compared.
  EXPECT_EQ(
      r.shell.key_events,
      std::vector<std::string>(
          run_keys.end() - static_cast<std::ptrdiff_t>(r.shell.key_events.size()), run_keys.end()))
      << "the same keys as the last run's paste";
  // Two runs against one paste, so the runs must have made exactly twice as many key events. This
  // also rules out an empty list, which would match any tail.
  EXPECT_EQ(r.shell.key_events.size() * 2, run_keys.size());
}

}  // namespace
}  // namespace orlune
