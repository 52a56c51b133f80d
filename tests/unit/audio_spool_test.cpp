// The recording written to disk while it is captured: what the worker leaves on disk at each
// end of a recording, and what a start finds after the process was killed (SIGKILL) while
// recording or while uploading.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation_io.h"
#include "audio/kept_recordings.h"
#include "audio/spool.h"
#include "audio/worker.h"
#include "settings/settings.h"
#include "support/fake_capture.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/wav_reader.h"

namespace orlune::audio {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// Mono 16-bit input at 16 kHz: what the device gives is what the file holds, minus the
// conversion's one step down for positive values (x * 32767 / 32768, truncated).
constexpr std::uint32_t kRate = 16000;

Samples block_of(std::size_t first, std::size_t n) {
  Samples samples(n);
  for (std::size_t i = 0; i < n; ++i)
    samples[i] = static_cast<std::int16_t>(((first + i) * 131) % 20000) - 10000;
  return samples;
}

// The 16-bit value the WAV holds for a 16-bit input sample.
std::int16_t stored(std::int16_t x) {
  return pcm16_from_f32(sample_to_f32(x));
}

Samples stored(const Samples& input) {
  Samples out;
  for (auto x : input) out.push_back(stored(x));
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

struct Rig {
  test::FakeShell shell;  // for its temporary folder
  fs::path dir = shell.data_dir / "recordings";
  std::shared_ptr<test::FakeCapture> fake = [] {
    auto f = std::make_shared<test::FakeCapture>();
    f->config = shell::SupportedStreamConfig{1, kRate, shell::SampleFormat::I16};
    return f;
  }();
  AudioWorker worker{.recorder = std::nullopt,
                     .recording = std::make_shared<std::atomic<bool>>(false),
                     .host = test::fake_capture_host(fake),
                     .spool_dir = dir};
  std::size_t delivered = 0;

  void start() { handle_audio_cmd(worker, Start{}); }
  void deliver(std::size_t n) {
    const Samples block = block_of(delivered, n);
    ASSERT_TRUE(fake->deliver(std::span<const std::int16_t>(block)));
    delivered += n;
  }
  // Stops as the dictation run does; the reply and the file's id.
  std::pair<WavResult, std::string> stop(bool take_file = true) {
    auto [tx, rx] = WavReplyChannel::make();
    auto spooled = take_file ? std::make_shared<std::string>() : nullptr;
    handle_audio_cmd(worker, Stop{std::move(tx), spooled});
    auto reply = rx.recv();
    return {std::move(*reply), spooled ? *spooled : ""};
  }
  fs::path only_file() {
    auto names = names_in(dir);
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? fs::path() : dir / *names.begin();
  }
};

TEST(AudioSpool, TheFileFollowsTheCaptureAndEndsAsTheWavTheRunGets) {
  Rig r;
  r.start();
  const fs::path file = r.only_file();
  EXPECT_EQ(test::read_file(file).size(), kWavHeaderSize) << "the header, before any audio";

  r.deliver(1000);
  r.deliver(333);
  spool_audio(r.worker);
  std::string on_disk = test::read_file(file);
  const Bytes bytes(on_disk.begin(), on_disk.end());
  ASSERT_EQ(bytes.size(), kWavHeaderSize + 2 * 1333);
  EXPECT_EQ(test::read_u32le(bytes, 40), 0u) << "sizes are only known at the end";
  EXPECT_EQ(Samples(reinterpret_cast<const std::int16_t*>(bytes.data() + kWavHeaderSize),
                    reinterpret_cast<const std::int16_t*>(bytes.data() + bytes.size())),
            stored(block_of(0, 1333)));

  r.deliver(500);  // not yet written: the stop writes it
  auto [reply, id] = r.stop();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(file, r.dir / (id + ".wav"));
  const std::string whole = test::read_file(file);
  EXPECT_EQ(Bytes(whole.begin(), whole.end()), reply->joined());
  EXPECT_EQ(test::wav_samples(reply->joined()), stored(block_of(0, 1833)));
  EXPECT_TRUE(list_kept_recordings(r.dir).empty()) << "no record until the run fails";
}

TEST(AudioSpool, CancelDeletesAtOnceAndNothingIsLeftWhereNobodyTakesIt) {
  {
    Rig r;
    r.start();
    r.deliver(2000);
    spool_audio(r.worker);
    ASSERT_EQ(names_in(r.dir).size(), 1u);
    handle_audio_cmd(r.worker, Cancel{});
    EXPECT_TRUE(names_in(r.dir).empty()) << "cancel means gone";
  }
  {
    Rig r;
    r.start();
    r.deliver(2000);
    auto [reply, id] = r.stop(/*take_file=*/false);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(names_in(r.dir).empty());
  }
}

TEST(AudioSpool, AFolderThatCannotBeWrittenLeavesTheRecordingInMemory) {
  Rig r;
  test::write_file(r.dir, "a file where the folder should be");
  testing::internal::CaptureStderr();
  r.start();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("recording file: "), std::string::npos) << err;
  EXPECT_TRUE(r.worker.recording->load());
  r.deliver(100);
  auto [reply, id] = r.stop();
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::wav_samples(reply->joined()), stored(block_of(0, 100)));
  EXPECT_EQ(id, "");
}

// A child process records (or uploads), tells the test how far it got, and is killed with
// SIGKILL; the test then starts as the next run of the program would and reads what is kept.
struct Child {
  int report = -1;  // the child's reports: one std::size_t each
  pid_t pid = -1;

  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    report = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(report);
  }
  // The next report; nothing once the child is gone.
  std::optional<std::size_t> next() {
    std::size_t value = 0;
    if (::read(report, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
      return std::nullopt;
    return value;
  }
  void kill() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    pid = -1;
  }
};

void tell(int fd, std::size_t value) {
  (void)::write(fd, &value, sizeof value);
}

TEST(AudioSpoolKill, KilledWhileRecordingTheNextStartOffersWhatReachedTheDisk) {
  Rig r;
  // Each round: a few buffers, then the worker's periodic write; the report is how many
  // samples the disk holds. The last round's buffers are captured but never written.
  Child child([&](int out) {
    r.start();
    for (int round = 0; round < 5; ++round) {
      for (int b = 0; b < 7; ++b) r.deliver(441);
      spool_audio(r.worker);
      tell(out, r.delivered);
    }
    for (int b = 0; b < 7; ++b) r.deliver(441);
    tell(out, 0);
    for (;;) ::pause();
  });
  std::size_t on_disk = 0;
  while (auto n = child.next()) {
    if (*n == 0) break;
    on_disk = *n;
  }
  child.kill();
  ASSERT_EQ(on_disk, 5u * 7 * 441);

  recover_kept_recordings(r.dir);
  auto kept = list_kept_recordings(r.dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].error, kEndedBeforeTranscription);
  EXPECT_DOUBLE_EQ(kept[0].seconds, static_cast<double>(on_disk) / kRate);
  auto wav = read_kept_recording(r.dir, kept[0].id);
  ASSERT_TRUE(wav);
  EXPECT_EQ(test::wav_samples(wav->joined()), stored(block_of(0, on_disk)));
}

TEST(AudioSpoolKill, KilledWhileUploadingTheNextStartOffersTheWholeRecording) {
  Rig r;
  Child child([&](int out) {
    // The whole run, as the program makes it: the worker on its own thread, the run on this
    // one, its upload never answered.
    auto [tx, rx] = AudioChannel::make();
    auto recording = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<app::AppState>(app::AppState{tx, recording});
    state->recordings_dir = r.dir;
    auto app = r.shell.handle(state);
    (void)settings::save_token(app, "token-1");
    if (!spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(r.fake), r.dir))
      return;
    tx.send(Start{});
    while (!recording->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int b = 0; b < 20; ++b) r.deliver(800);
    app::DictationIo io{
        .transcribe = [&](const auto&...) -> Result<api::TranscribeResponse> {
          tell(out, r.delivered);
          for (;;) ::pause();
        },
        .pause = [](std::chrono::milliseconds) {},
    };
    (void)app::finish_recording(app, *state, io);
  });
  auto captured = child.next();
  ASSERT_TRUE(captured);
  child.kill();

  recover_kept_recordings(r.dir);
  auto kept = list_kept_recordings(r.dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].error, kEndedBeforeTranscription);
  auto wav = read_kept_recording(r.dir, kept[0].id);
  ASSERT_TRUE(wav);
  EXPECT_EQ(test::wav_samples(wav->joined()), stored(block_of(0, *captured)));
}

}  // namespace
}  // namespace orlune::audio
