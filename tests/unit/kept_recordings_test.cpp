/*
 * Checks how recordings whose upload failed are stored on disk, recovered at start-up, and offered
 * again for a retry. The first tests call the store directly on a temporary folder, with generated
 * WAV bytes and a fixed clock, then compare the files on disk with what the store lists. The later
 * ones run a whole dictation: a thread answers the Stop command with audio, the client uploads it
 * to a local HTTP service that can be told to fail, and the outcome is read from the folder, the
 * events, the tray menu and the clipboard. A retry goes through the same command dispatch that the
 * page uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "app/commands.h"
#include "app/dictation_io.h"
#include "app/kept_recordings.h"
#include "audio/kept_recordings.h"
#include "settings/settings.h"
#include "support/eventually.h"
#include "support/fake_service.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/wav_builder.h"
#include "support/wav_reader.h"
#include "tray/tray.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::KeptClock;
using audio::KeptLimits;
using Bytes = std::vector<std::uint8_t>;

// Passing this instant in, instead of reading the clock, makes keptAt and the age limits
// repeatable. It is a whole number of milliseconds, the unit in which keptAt is written, so
// nothing is lost to rounding.
const KeptClock::time_point kNow{std::chrono::milliseconds(1'765'944'000'000)};

// Each sample depends only on its index, so a shorter tone is always the beginning of a longer
// one. The recovery test relies on this when it compares truncated audio with tone(300). Values
// run from -1000 to 999: sample 0 is -1000, sample 1 is -963, and sample 55 wraps to 2035 % 2000 -
// 1000 = -965.
std::vector<std::int16_t> tone(std::size_t n) {
  std::vector<std::int16_t> samples(n);
  for (std::size_t i = 0; i < n; ++i)
    samples[i] = static_cast<std::int16_t>((i * 37) % 2000) - 1000;
  return samples;
}

// The result is a 44-byte header plus two bytes per sample, so tone_wav(1000) is 2044 bytes long.
// Sizes in the tests below are computed from that.
Bytes tone_wav(std::size_t n, std::uint32_t rate = 16000) {
  return test::pcm16_wav(rate, tone(n));
}

// Gives a readable placeholder on success, so comparing with an expected message fails with a
// clear text and error() is not called on a result that holds a value.
template <typename T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The mask drops the file type bits and leaves only the permissions. If stat fails, the check is
// recorded and the zeroed struct makes the result 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// With the error code, a folder that can't be opened yields an empty set instead of an exception,
// so an empty result does not prove that the folder exists. Dot files are included, which is how a
// leftover temporary save would show up.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

std::vector<std::string> ids_of(const std::vector<audio::KeptRecording>& kept) {
  std::vector<std::string> ids;
  for (const auto& k : kept) ids.push_back(k.id);
  return ids;
}

struct Folder {
  test::FakeShell shell;  // only for its fresh temporary folder
  // Only the path is formed here; nothing is created. It must stay below shell, because members
  // are initialised in declaration order and this one reads shell.data_dir.
  fs::path dir = shell.data_dir / "state" / "orlune" / "recordings";
};

// ---- the store ------------------------------------------------------------------------------

TEST(KeptRecordings, KeepsAudioPrivatelyAndListsItNewestFirst) {
  Folder f;
  // Both last half a second, 8000 / 16000 and 24000 / 48000, so the equal durations expected below
  // come out only if the sample rate is taken from each header.
  const Bytes first = tone_wav(8000), second = tone_wav(24000, 48000);
  auto a = audio::keep_recording(f.dir, ByteChunks(first), "HTTP 500: boom", kNow);
  auto b = audio::keep_recording(f.dir, ByteChunks(second), "not signed in", kNow + 1s);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();

  EXPECT_EQ(mode_of(f.dir), 0700u);
  // The loop covers the JSON records as well as the audio, since a record holds the error text.
  for (const auto& name : names_in(f.dir)) EXPECT_EQ(mode_of(f.dir / name), 0600u) << name;
  EXPECT_EQ(names_in(f.dir), (std::set<std::string>{a->id + ".wav", a->id + ".json", b->id + ".wav",
                                                    b->id + ".json"}));

  auto kept = audio::list_kept_recordings(f.dir);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], *b);
  EXPECT_EQ(kept[1], *a);
  EXPECT_DOUBLE_EQ(kept[1].seconds, 0.5);
  EXPECT_DOUBLE_EQ(kept[0].seconds, 0.5);
  EXPECT_EQ(kept[1].error, "HTTP 500: boom");
  EXPECT_EQ(kept[1].bytes, first.size());

  auto audio_back = audio::read_kept_recording(f.dir, a->id);
  ASSERT_TRUE(audio_back) << audio_back.error();
  EXPECT_EQ(audio_back->joined(), first);

  // Compares the exact text, so key order and number format are fixed too: keptAt is an integer in
  // milliseconds, and the byte count is not part of what the page receives.
  EXPECT_EQ(audio::kept_recordings_json({*a}).dump(),
            R"([{"id":")" + a->id + R"(","keptAt":1765944000000,"seconds":0.5,)" +
                R"("error":"HTTP 500: boom"}])");
}

TEST(KeptRecordings, NarrowsAFolderOthersCouldEnter) {
  Folder f;
  fs::create_directories(f.dir);
  // The folder already exists with mode 0777, so a mode applied only when creating it would not be
  // enough; keeping a recording has to tighten an existing folder as well.
  fs::permissions(f.dir, fs::perms::all);
  ASSERT_TRUE(audio::keep_recording(f.dir, ByteChunks(tone_wav(10)), "x", kNow));
  EXPECT_EQ(mode_of(f.dir), 0700u);
}

TEST(KeptRecordings, PruningDropsTheOldestFirstAndNeverTheNewest) {
  struct Case {
    const char* what;
    KeptLimits limits;
    std::vector<std::chrono::hours> ages;  // of each recording, oldest first
    std::vector<std::size_t> samples;      // 2 bytes each, plus the 44 of the header
    std::vector<std::size_t> remaining;    // indexes into the above, newest first
  };
  // Limits wide enough that no count or size in the table reaches them. Each case then tightens
  // one of them, except the age case, which exceeds the 14 days given here.
  const KeptLimits lax{.count = 100, .bytes = 1'000'000'000, .age = std::chrono::days(14)};
  // 100 samples make 244 bytes. In "too large" four of them are 976 bytes against 732, and
  // dropping one lands exactly on the limit, which is still allowed. In "one large old one" 844 +
  // 244 + 244 = 1332 exceeds 1000, and removing the 844 leaves 488. The age case has one recording
  // a day over 14 days and one an hour under. In the last case the newest is 10044 bytes against a
  // limit of 10 and stays, while the older one goes.
  const Case cases[] = {
      {"within every limit", lax, {50h, 40h, 30h}, {100, 100, 100}, {2, 1, 0}},
      {"too many",
       {.count = 2, .bytes = lax.bytes, .age = lax.age},
       {50h, 40h, 30h, 20h},
       {100, 100, 100, 100},
       {3, 2}},
      {"too large",
       {.count = 100, .bytes = 3 * 244, .age = lax.age},
       {50h, 40h, 30h, 20h},
       {100, 100, 100, 100},
       {3, 2, 1}},
      {"one large old one makes room",
       {.count = 100, .bytes = 1000, .age = lax.age},
       {50h, 40h, 30h},
       {400, 100, 100},
       {2, 1}},
      {"too old", lax, {15 * 24h, 14 * 24h - 1h, 1h}, {100, 100, 100}, {2, 1}},
      {"the newest alone is over the size",
       {.count = 100, .bytes = 10, .age = lax.age},
       {50h, 1h},
       {100, 5000},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.ages.size(); ++i) {
      // Recordings are stored oldest first, so ids lines up with ages and the last id is the
      // newest. The lax limits leave the count and size cases whole until the explicit prune
      // below.
      auto kept = audio::keep_recording(f.dir, ByteChunks(tone_wav(c.samples[i])), "e",
                                        kNow - c.ages[i], lax);
      ASSERT_TRUE(kept) << kept.error();
      ids.push_back(kept->id);
    }
    audio::prune_kept_recordings(f.dir, kNow, c.limits, ids.back());
    std::vector<std::string> expected;
    for (std::size_t i : c.remaining) expected.push_back(ids[i]);
    EXPECT_EQ(ids_of(audio::list_kept_recordings(f.dir)), expected);
    // A recording is two files, audio and record. Counting everything in the folder catches a
    // prune that removes one of the pair, which the listing alone might not show.
    EXPECT_EQ(names_in(f.dir).size(), 2 * expected.size()) << "pruned files left behind";
  }
}

TEST(KeptRecordings, KeepingPrunesWithTheLimitsAndKeepsTheNewOne) {
  Folder f;
  const KeptLimits one{.count = 1, .bytes = 1'000'000, .age = std::chrono::days(14)};
  ASSERT_TRUE(audio::keep_recording(f.dir, ByteChunks(tone_wav(10)), "a", kNow, one));
  // One millisecond later is enough to make this the newer of the two, so a count limit of 1 must
  // remove the first.
  auto newest = audio::keep_recording(f.dir, ByteChunks(tone_wav(10)), "b", kNow + 1ms, one);
  ASSERT_TRUE(newest);
  EXPECT_EQ(ids_of(audio::list_kept_recordings(f.dir)), std::vector<std::string>{newest->id});
  // Pins the default limits, so changing them means changing these three lines as well.
  EXPECT_EQ(audio::kKeptLimits.count, 20u);
  EXPECT_EQ(audio::kKeptLimits.bytes, 500'000'000u);
  EXPECT_EQ(audio::kKeptLimits.age, std::chrono::days(14));
}

TEST(KeptRecordings, IdsFromOutsideNeverReachAPath) {
  Folder f;
  auto kept = audio::keep_recording(f.dir, ByteChunks(tone_wav(10)), "e", kNow);
  ASSERT_TRUE(kept);
  // Sits one level above the store, exactly where "../secret" plus ".json" would lead if an id
  // were joined to the folder unchecked.
  test::write_file(f.dir.parent_path() / "secret.json", "{}");
  // The ids contain path separators, dots or nothing at all, except the last, which is plain but
  // absent. It gets the same answer, so the message does not tell a malformed id from a missing
  // one.
  for (std::string_view id : {"", "../secret", "..", ".hidden", "a/b", "x.wav", "unknown-1"}) {
    SCOPED_TRACE(std::string(id));
    EXPECT_EQ(error_text(audio::read_kept_recording(f.dir, id)), "no such kept recording");
    EXPECT_EQ(error_text(audio::discard_kept_recording(f.dir, id)), "no such kept recording");
  }
  EXPECT_TRUE(fs::exists(f.dir.parent_path() / "secret.json"));
  EXPECT_TRUE(audio::discard_kept_recording(f.dir, kept->id));
  EXPECT_TRUE(names_in(f.dir).empty());
}

// What a start finds after a kill or a damaged file, and what it makes of it.
TEST(KeptRecordings, StartUpRecoversWhatItCanAndNeverStops) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& dir)> prepare;  // returns the id involved
    std::optional<std::size_t> samples;  // the recording listed afterwards, with this length
    std::string error;                   // and this reason
    std::string message;                 // on standard error, after "kept recording <id>: "
    std::set<std::string> files_left;    // besides the listed recording's two
  };
  // 2044 bytes, of which 2000 are audio. The cases below cut or damage copies of it, and their
  // expected sample counts follow from where they cut.
  const Bytes full = tone_wav(1000);
  // A recording being written while the program was killed: the header's sizes still 0.
  Bytes live = full;
  // The RIFF size is the four bytes at offset 4 and the data size the four at offset 40 of the
  // 44-byte header.
  std::fill(live.begin() + 4, live.begin() + 8, 0);
  std::fill(live.begin() + 40, live.begin() + 44, 0);
  // Builds a prepare function that first stores a proper recording and then damages it. damage is
  // captured by copy because the parameter is gone once kept_then returns, while full outlives the
  // cases and can be captured by reference.
  auto kept_then = [&](auto damage) {
    return [&, damage](const fs::path& dir) {
      auto kept = audio::keep_recording(dir, ByteChunks(full), "HTTP 502", kNow);
      EXPECT_TRUE(kept);
      damage(dir, kept->id);
      return kept->id;
    };
  };
  const Case cases[] = {
      {"killed while recording",
       [&](const fs::path& dir) {
         // Only the audio is written, with no record beside it, so the reason listed afterwards
         // has to come from the recovery itself.
         test::write_file(dir / "20261217-040000-000.wav", text_of(live));
         return std::string("20261217-040000-000");
       },
       1000,
       std::string(audio::kEndedBeforeTranscription),
       "header set to the 2000 bytes",
       {}},
      {"killed while recording, half a sample last",
       [&](const fs::path& dir) {
         // 1201 audio bytes are 600 whole samples and one odd byte. Recovery must round down,
         // giving a data size of 1200 and a file of 1244 bytes.
         test::write_file(dir / "20261217-040000-000.wav", text_of(live).substr(0, 44 + 1201));
         return std::string("20261217-040000-000");
       },
       600,
       std::string(audio::kEndedBeforeTranscription),
       "header set to the 1200 bytes",
       {}},
      {"kept, then its audio cut short",
       kept_then([&](const fs::path& dir, const std::string& id) {
         // The header still claims 2000 bytes while 600 remain. The record is intact, so its
         // reason "HTTP 502" must survive the repair.
         fs::resize_file(dir / (id + ".wav"), 44 + 2 * 300);
       }),
       300,
       "HTTP 502",
       "header set to the 600 bytes",
       {}},
      {"a record that is not JSON",
       kept_then([](const fs::path& dir, const std::string& id) {
         // The JSON breaks off in the middle. The audio is whole and stays listed at full length,
         // but the original reason can't be recovered and is replaced.
         test::write_file(dir / (id + ".json"), "{\"keptAt\": 17");
       }),
       1000,
       "the record of this recording was damaged",
       "record unreadable (not JSON)",
       {}},
      {"a record of the wrong types",
       kept_then([](const fs::path& dir, const std::string& id) {
         // This parses as JSON, so a syntax check alone would accept it; the string in keptAt is
         // what makes the record unusable.
         test::write_file(dir / (id + ".json"), R"({"keptAt":"today","seconds":1,"error":""})");
       }),
       1000,
       "the record of this recording was damaged",
       "record unreadable (no integer keptAt)",
       {}},
      {"a WAV with no whole header",
       [&](const fs::path& dir) {
         test::write_file(dir / "20261217-040000-000.wav", text_of(live).substr(0, 20));
         return std::string("20261217-040000-000");
       },
       std::nullopt,
       "",
       "holds no audio (20 bytes), removed",
       {}},
      {"not a WAV at all",
       [&](const fs::path& dir) {
         // 100 bytes would be long enough for a header, so it is the content that decides here,
         // not the length. Unlike the 20-byte file above, this one is not deleted.
         test::write_file(dir / "20261217-040000-000.wav", std::string(100, 'x'));
         return std::string("20261217-040000-000");
       },
       std::nullopt,
       "",
       "is not a WAV file, left as it is",
       {"20261217-040000-000.wav"}},
      {"a record whose audio was discarded, and a save cut short",
       [&](const fs::path& dir) {
         // Neither a record without audio nor an unfinished save can be listed, and both must
         // vanish without a message. Hence the empty id and empty message.
         test::write_file(dir / "20261217-040000-000.json", "{}");
         test::write_file(dir / ".20261217-040000-001.wav.tmp", "RIFF");
         return std::string();
       },
       std::nullopt,
       "",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    fs::create_directories(f.dir);
    const std::string id = c.prepare(f.dir);

    testing::internal::CaptureStderr();
    audio::recover_kept_recordings(f.dir, kNow);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    // An empty message demands complete silence; otherwise the text only has to occur somewhere in
    // the output.
    if (c.message.empty())
      EXPECT_EQ(stderr_text, "");
    else
      EXPECT_NE(stderr_text.find("kept recording " + id + ": " + c.message), std::string::npos)
          << stderr_text;

    auto kept = audio::list_kept_recordings(f.dir);
    std::set<std::string> expected_files = c.files_left;
    if (c.samples) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].id, id);
      EXPECT_EQ(kept[0].error, c.error);
      // The duration must follow the audio actually left, not the old record: 300 samples give 300
      // / 16000 = 0.01875 seconds.
      EXPECT_DOUBLE_EQ(kept[0].seconds, static_cast<double>(*c.samples) / 16000);
      auto wav = audio::read_kept_recording(f.dir, id);
      ASSERT_TRUE(wav);
      const auto bytes = wav->joined();
      EXPECT_EQ(bytes.size(), 44 + 2 * *c.samples);
      // The RIFF size counts everything after its own field, which is 36 header bytes plus the
      // data. For 600 samples that is 36 + 1200 = 1236, eight less than the file's 1244 bytes.
      EXPECT_EQ(test::read_u32le(bytes, 4), 36 + 2 * *c.samples);
      EXPECT_EQ(test::read_u32le(bytes, 40), 2 * *c.samples);
      const auto samples = tone(*c.samples);
      EXPECT_EQ(test::wav_samples(bytes), samples) << "the audio itself must be untouched";
      expected_files.insert({id + ".wav", id + ".json"});
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_EQ(names_in(f.dir), expected_files);

    // A second start finds nothing more to do.
    testing::internal::CaptureStderr();
    audio::recover_kept_recordings(f.dir, kNow);
    const std::string again = testing::internal::GetCapturedStderr();
    // A file left in place is still there for the second start to find, so silence is required
    // only where nothing was left over.
    if (c.files_left.empty()) {
      EXPECT_EQ(again, "");
    }
  }
}

// ---- the dictation run and the page's commands ----------------------------------------------

using nlohmann::json;

// A signed-in user at the end of a recording, with kept recordings on, the real service client
// and a local stand-in of the service. The audio worker answers the one Stop with `wav`.
struct DictationRig {
  DictationRig() {
    EXPECT_TRUE(settings::save_token(app, "token-1"));
    use_service(service.url());
  }
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  // Starts from the defaults each time, so switching the address back undoes nothing else. With
  // autoPaste off, a successful run ends in the "Copied" status that the tests expect.
  void use_service(const std::string& url) {
    auto s = settings::Settings::defaults();
    s.apiBaseUrl = url;
    s.autoPaste = false;
    EXPECT_TRUE(settings::save_settings(app, s));
  }

  // Runs as the initialiser of state and uses commands and recordings, so both must be declared
  // before state. It keeps the receiving end of the audio channel in the rig, where finish() can
  // play the worker.
  std::shared_ptr<app::AppState> make_state() {
    auto [tx, rx] = audio::AudioChannel::make();
    commands = std::move(rx);
    auto made = std::make_shared<app::AppState>(
        app::AppState{std::move(tx), std::make_shared<std::atomic<bool>>(true)});
    made->recordings_dir = recordings;
    return made;
  }

  app::CommandIo io() {
    app::CommandIo io = app::default_command_io();
    // Removes the real waiting between steps, so failing runs don't slow the tests down.
    io.dictation.pause = [](std::chrono::milliseconds) {};
    // Reads client through this at the moment of the call, so a case can shorten a time limit and
    // restore it later without rebuilding anything.
    io.dictation.transcribe = [this](std::string_view base, std::string_view token,
                                     std::string_view language, std::string_view prompt,
                                     const ByteChunks& audio) {
      return api::transcribe_with(base, token, language, prompt, audio, client);
    };
    return io;
  }

  Result<api::TranscribeResponse> finish() {
    // finish_recording needs an answer to its Stop before it can go on, so the answer has to come
    // from another thread. That thread takes a single command and is joined before the result is
    // returned.
    std::thread worker([this] {
      auto cmd = commands.recv();
      if (auto* stop = cmd ? std::get_if<audio::Stop>(&*cmd) : nullptr)
        stop->reply.send(ByteChunks(wav));
    });
    auto result = app::finish_recording(app, *state, io().dictation);
    worker.join();
    return result;
  }

  // Flattens the three outcomes into one string: an unknown command, the JSON of a successful
  // reply, or the message after "error: ". A command that succeeds without a value therefore gives
  // "null".
  std::string command(std::string_view name, json args = json::object()) {
    auto reply = app::dispatch_command_with(app, name, args, io());
    if (!reply) return "(no such command)";
    return *reply ? (*reply)->dump() : "error: " + reply->error();
  }

  std::vector<std::pair<std::string, std::string>> statuses() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, payload] : shell.events_named("status")) {
      auto j = json::parse(payload);
      out.emplace_back(j.at("state"), j.at("message"));
    }
    return out;
  }

  // The tray must have been created first, since at() throws for a missing one. The lock is needed
  // because a retry started from the tray changes the menu on another thread.
  bool retry_item_shown() {
    std::lock_guard lock(shell.mutex);
    for (const auto& item : shell.trays.at("orlune-tray").spec.menu)
      if (item.id == tray::kRetryLastItem) return item.visible;
    ADD_FAILURE() << "no retry item";
    return false;
  }

  // The audio of every upload the service received.
  std::vector<std::string> uploads() {
    // A request that can't be split into parts adds nothing, so a malformed upload shows up as a
    // missing entry in the count.
    std::vector<std::string> out;
    for (const auto& request : service.requests())
      if (request.path == "/v1/transcribe")
        if (auto parts = test::split_multipart(request))
          for (const auto& part : *parts)
            if (part.name == "audio") out.push_back(part.data);
    return out;
  }

  // The declaration order matters: recordings needs shell, state needs recordings and commands,
  // and app needs state. Destruction runs the other way, so the service goes before the shell.
  test::FakeShell shell;
  fs::path recordings = shell.data_dir / "state" / "orlune" / "recordings";
  audio::AudioChannel::Receiver commands;
  std::shared_ptr<app::AppState> state = make_state();
  app::AppHandle app = shell.handle(state);
  test::FakeService service;
  api::ClientOptions client;
  Bytes wav = tone_wav(16000);
};

// Every way an upload can fail keeps the recording without changing what the run reports, and
// once the fault is gone, a retry sends the same audio, delivers the text and deletes it.
TEST(KeptDictation, EveryFailureKeepsTheRecordingAndARetryFinishesIt) {
  struct Case {
    const char* kind;
    std::function<void(DictationRig&)> fault;
    std::function<void(DictationRig&)> mend;
    std::string status;  // the run's last status message; empty: "Error: " and the error
  };
  auto clear_scripts = [](DictationRig& r) { r.service.clear_scripts(); };
  const Case cases[] = {
      {"connection refused",
       [](DictationRig& r) {
         // The service is destroyed at the end of the inner block, which leaves an address where
         // nothing listens any more.
         std::string closed;
         {
           test::FakeService gone;
           closed = gone.url();
         }
         r.use_service(closed);
       },
       [](DictationRig& r) { r.use_service(r.service.url()); }, ""},
      {"500",
       [](DictationRig& r) {
         r.service.script("/v1/transcribe", test::canned_reply(500, R"({"error":"boom"})"));
       },
       clear_scripts, ""},
      {"402, the wallet is empty",
       [](DictationRig& r) {
         r.service.script("/v1/transcribe",
                          test::canned_reply(402, R"({"error":"insufficient balance"})"));
       },
       clear_scripts, ""},
      {"timeout",
       [](DictationRig& r) {
         test::FakeReply slow = test::canned_reply(200, R"({"text":"late"})");
         // Far longer than the 300 ms the client is given below, so the client gives up first. The
         // repair has to reset the client's limit as well as the script.
         slow.delay = 5s;
         r.service.script("/v1/transcribe", slow);
         r.client.headers_limit = 300ms;
       },
       [](DictationRig& r) {
         r.service.clear_scripts();
         r.client = {};
       },
       ""},
      {"connection closed during the answer",
       [](DictationRig& r) {
         // The status is 200, so a run that trusted the status alone would count this as success;
         // the incomplete body has to make it fail.
         test::FakeReply cut = test::canned_reply(200, R"({"text":"never whole"})");
         cut.pause_after = 3;
         cut.cut = true;
         r.service.script("/v1/transcribe", cut);
       },
       clear_scripts, ""},
      {"no session token", [](DictationRig& r) { EXPECT_TRUE(settings::clear_token(r.app)); },
       [](DictationRig& r) { EXPECT_TRUE(settings::save_token(r.app, "token-1")); },
       "Sign in first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DictationRig r;
    r.service.set_transcribe_text("xin chào thế giới");
    ASSERT_TRUE(tray::create(r.app));
    EXPECT_FALSE(r.retry_item_shown());
    c.fault(r);

    auto failed = r.finish();
    ASSERT_FALSE(failed);
    // Without a token the user sees "Sign in first", while the kept record still stores the run's
    // own error, as checked below.
    const std::string status = c.status.empty() ? "Error: " + failed.error() : c.status;
    EXPECT_EQ(r.statuses(),
              (decltype(r.statuses()){{"transcribing", "Transcribing…"}, {"error", status}}));
    auto kept = audio::list_kept_recordings(r.recordings);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error, failed.error());
    EXPECT_EQ(audio::read_kept_recording(r.recordings, kept[0].id)->joined(), r.wav);
    const auto events = r.shell.events_named(app::kKeptRecordingsEvent);
    ASSERT_FALSE(events.empty());
    // The last event must carry the same list the page gets when it asks. Parsing both sides
    // leaves formatting out of the comparison.
    EXPECT_EQ(json::parse(events.back().second), json::parse(r.command("kept_recordings")));
    EXPECT_TRUE(r.retry_item_shown());

    c.mend(r);
    // The count differs by case: a refused connection never reached this service, while a 500 did.
    // So the retry is judged by the one upload it adds.
    const std::size_t uploads_before = r.uploads().size();
    const std::string reply = r.command("retry_recording", {{"id", kept[0].id}});
    // Searching backwards from position 0 matches only at the start, making this a prefix test. It
    // has to pass before the reply is parsed, because an error reply is not JSON.
    ASSERT_EQ(reply.rfind("error", 0), std::string::npos) << reply;
    EXPECT_EQ(json::parse(reply).at("text"), "xin chào thế giới");
    EXPECT_EQ(r.shell.clipboard, "xin chào thế giới");
    EXPECT_EQ(r.statuses().back(),
              (std::pair<std::string, std::string>{"idle", "Copied: xin chào thế giới"}));
    const auto uploads = r.uploads();
    ASSERT_EQ(uploads.size(), uploads_before + 1);
    EXPECT_EQ(uploads.back(), text_of(r.wav)) << "the retry must send the very recording";
    EXPECT_EQ(r.command("kept_recordings"), "[]");
    EXPECT_TRUE(names_in(r.recordings).empty());
    EXPECT_EQ(r.shell.events_named(app::kKeptRecordingsEvent).back().second, "[]");
    EXPECT_FALSE(r.retry_item_shown());
  }
}

TEST(KeptDictation, ARetryThatFailsAgainKeepsOneRecordingWithTheNewReason) {
  DictationRig r;
  r.service.script("/v1/transcribe", test::canned_reply(503, R"({"error":"down"})"));
  auto first = r.finish();
  ASSERT_FALSE(first);
  const auto id = audio::list_kept_recordings(r.recordings).at(0).id;

  // A different failure from the first, so an old reason left in the record would be noticed.
  r.service.script("/v1/transcribe", test::canned_reply(402, R"({"error":"no money"})"));
  const std::string reply = r.command("retry_recording", {{"id", id}});
  auto kept = audio::list_kept_recordings(r.recordings);
  ASSERT_EQ(kept.size(), 1u);
  // The same id with a list of one shows that the retry updates the existing recording and does
  // not store a second copy.
  EXPECT_EQ(kept[0].id, id);
  EXPECT_EQ(reply, "error: " + kept[0].error);
  EXPECT_NE(kept[0].error, first.error());
  EXPECT_EQ(r.statuses().back().second, "Error: " + kept[0].error);
}

TEST(KeptDictation, SuccessKeepsNothingAndUnknownIdsAreRefusedQuietly) {
  DictationRig r;
  ASSERT_TRUE(r.finish());
  // After a success the folder must not even have been created, which is stricter than finding it
  // empty.
  EXPECT_FALSE(fs::exists(r.recordings));
  const std::size_t statuses = r.statuses().size();
  EXPECT_EQ(r.command("retry_recording", {{"id", "20261217-000000-000"}}),
            "error: no such kept recording");
  EXPECT_EQ(r.command("discard_recording", {{"id", "../settings"}}),
            "error: no such kept recording");
  // With no arguments the command fails while reading them, so the message names the missing key
  // instead of a missing recording.
  EXPECT_EQ(r.command("retry_recording"),
            "error: invalid args `id` for command `retry_recording`: command retry_recording "
            "missing required key id");
  EXPECT_EQ(r.statuses().size(), statuses) << "a refused retry reports no status";
}

TEST(KeptDictation, DiscardDeletesAndTellsThePage) {
  DictationRig r;
  ASSERT_TRUE(tray::create(r.app));
  // Removing the token is the simplest way to make the run fail and leave something to discard.
  EXPECT_TRUE(settings::clear_token(r.app));
  ASSERT_FALSE(r.finish());
  const auto id = audio::list_kept_recordings(r.recordings).at(0).id;
  EXPECT_EQ(r.command("discard_recording", {{"id", id}}), "null");
  EXPECT_TRUE(names_in(r.recordings).empty());
  EXPECT_EQ(r.shell.events_named(app::kKeptRecordingsEvent).back().second, "[]");
  EXPECT_FALSE(r.retry_item_shown());
  // Discarding is not silently repeatable: the second attempt reports the id as unknown.
  EXPECT_EQ(r.command("discard_recording", {{"id", id}}), "error: no such kept recording");
}

TEST(KeptDictation, TheTrayRetriesTheNewestKeptRecording) {
  DictationRig r;
  // The handler holds its own copy of the handle, so it does not depend on a reference to the rig.
  ASSERT_TRUE(tray::create(r.app, [app = r.app] { app::retry_newest_kept_recording(app); }));
  r.service.script("/v1/transcribe", test::canned_reply(500, R"({"error":"boom"})"));
  ASSERT_FALSE(r.finish());
  r.service.clear_scripts();
  r.service.set_transcribe_text("lần nữa");

  // Calls the menu handler directly with the item's id, as a click would. The retry then runs on
  // its own thread, so the result has to be waited for.
  r.shell.trays.at("orlune-tray").spec.on_menu(tray::kRetryLastItem);
  // The retry's last word: after it, its thread no longer touches the shell.
  ASSERT_TRUE(test::eventually([&] {
    // back() needs at least one status, and the failed run above has already reported some.
    auto seen = r.statuses();
    return seen.back() == std::pair<std::string, std::string>{"idle", "Copied: lần nữa"};
  }));
  EXPECT_EQ(r.shell.clipboard, "lần nữa");
  EXPECT_FALSE(r.retry_item_shown());
  EXPECT_TRUE(names_in(r.recordings).empty());
}

}  // namespace
}  // namespace orlune
