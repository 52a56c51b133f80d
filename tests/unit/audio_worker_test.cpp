/*
 * Tests the audio worker against a scripted capture device instead of real hardware. One fixture
 * calls handle_audio_cmd on the test's own thread, so a command is finished when the call returns
 * and the worker's fields can be read at once. The other sends the same commands through a channel
 * to a worker thread and has to wait for their effects. In both, samples go in through the fake
 * device, the WAV comes back as the reply to a Stop, and a shared atomic flag tells whether a
 * recording runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/worker.h"
#include "support/eventually.h"
#include "support/fake_capture.h"
#include "support/wav_reader.h"

namespace orlune::audio {
namespace {

using test::eventually;
using test::FakeCapture;
using test::wav_samples;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Only the left channel reaches the WAV, so one delivery adds two samples: 0.5 * 32767 truncates
// to 16383 and 0.25 * 32767 to 8191.
const std::vector<float> kStereo{0.5f, -0.5f, 0.25f, -0.25f};  // two frames, L R L R

// The worker's state machine driven command by command on the test's thread.
struct WorkerTest : testing::Test {
  // Shared with the worker's host, so a test can script the device and look at its streams. It
  // must stay declared before the worker, whose initializer uses it.
  std::shared_ptr<FakeCapture> fake = std::make_shared<FakeCapture>();
  AudioWorker worker{std::nullopt, std::make_shared<std::atomic<bool>>(false),
                     test::fake_capture_host(fake)};

  bool flag() const { return worker.recording->load(); }
  void start() { handle_audio_cmd(worker, Start{}); }
  void cancel() { handle_audio_cmd(worker, Cancel{}); }
  // The command is handled before recv is called, so the answer is already waiting in the channel.
  // The outer layer of the result says whether there was a reply at all, the inner one whether it
  // is a WAV or an error.
  WavResult stop() {
    auto [tx, rx] = WavReplyChannel::make();
    handle_audio_cmd(worker, Stop{std::move(tx)});
    auto reply = rx.recv();
    EXPECT_TRUE(reply.has_value()) << "Stop got no reply";
    if (!reply) return std::unexpected("no reply");
    return std::move(*reply);
  }
  // False means that no stream took the floats, as after a stop or when the open stream has
  // another sample type.
  bool deliver(const std::vector<float>& samples) {
    return fake->deliver(std::span<const float>(samples));
  }
};

TEST_F(WorkerTest, StartRecordsUntilStopReturnsTheWav) {
  start();
  EXPECT_TRUE(flag());
  ASSERT_TRUE(worker.recorder.has_value());
  EXPECT_EQ(fake->open(), 1u);
  EXPECT_EQ(fake->streams[0].config.channels, 2);
  EXPECT_EQ(fake->streams[0].config.sample_rate, 48000u);
  ASSERT_TRUE(deliver(kStereo));
  ASSERT_TRUE(deliver(kStereo));

  // Starts as true so that the test also fails if the close hook never runs. The hook reads the
  // flag at the very moment the stream closes, which shows the order of the two steps and not just
  // the end state.
  bool flag_when_capture_stopped = true;
  fake->on_close = [&] { flag_when_capture_stopped = flag(); };
  auto wav = stop();
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_FALSE(flag_when_capture_stopped) << "the flag is cleared before the audio is encoded";
  EXPECT_FALSE(flag());
  EXPECT_FALSE(worker.recorder.has_value());
  EXPECT_EQ(fake->open(), 0u);
  // Byte 24 of the WAV header is where the sample rate starts.
  EXPECT_EQ(test::read_u32le(*wav, 24), 48000u);
  EXPECT_EQ(wav_samples(*wav), (std::vector<std::int16_t>{16383, 8191, 16383, 8191}));
  EXPECT_FALSE(deliver(kStereo)) << "capture must have stopped";
}

// The chosen input records when the host has it; a missing one gives way to the default, and
// the one who asked hears of it once the recording runs.
TEST_F(WorkerTest, RecordsFromTheChosenInputOrFallsBackToTheDefault) {
  // The field opened lists the source names the device was asked to open, with an empty name for
  // the default. For the unplugged source only the default appears, so the missing one is never
  // tried.
  struct Case {
    std::string chosen;
    std::vector<std::string> opened;
    bool fell_back;
  };
  const Case cases[] = {
      {"", {""}, false},
      {"usb-mic", {"usb-mic"}, false},
      {"unplugged", {""}, true},
  };
  for (const auto& c : cases) {
    // The list grows with each start and would otherwise still hold the previous row's entry.
    fake->opened.clear();
    fake->sources = {"usb-mic", "webcam"};
    bool told = false;
    bool flag_when_told = false;
    handle_audio_cmd(worker, Start{.source = c.chosen, .fell_back = [&] {
                                     told = true;
                                     flag_when_told = flag();
                                   }});
    EXPECT_TRUE(flag()) << c.chosen;
    EXPECT_EQ(fake->opened, c.opened) << c.chosen;
    EXPECT_EQ(told, c.fell_back) << c.chosen;
    if (c.fell_back) {
      EXPECT_TRUE(flag_when_told) << "told while the recording already runs";
    }
    // Ends this row's recording; a Start while one is running is ignored, so the next row would
    // open nothing.
    ASSERT_TRUE(stop().has_value());
  }
  // No default to fall back to either: the start fails as without a choice.
  fake->has_device = false;
  std::string error;
  handle_audio_cmd(
      worker, Start{.failed = [&](const std::string& e) { error = e; }, .source = "unplugged"});
  EXPECT_EQ(error, "no default input device");
  EXPECT_FALSE(flag());
}

// With no buffer delivered the file is the 44-byte header alone, and the data size at byte 40 is
// zero.
TEST_F(WorkerTest, StopRightAfterStartIsAnEmptyWavNotAnError) {
  start();
  auto wav = stop();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->size(), 44u);
  EXPECT_EQ(test::read_u32le(*wav, 40), 0u);
}

// Two deliveries of two frames give four samples only if the second Start neither replaces the
// stream nor clears what was already captured.
TEST_F(WorkerTest, StartWhileRecordingKeepsTheRunningRecording) {
  start();
  ASSERT_TRUE(deliver(kStereo));
  start();
  EXPECT_TRUE(flag());
  EXPECT_EQ(fake->built(), 1u) << "no second stream";
  ASSERT_TRUE(deliver(kStereo));
  auto wav = stop();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_samples(*wav).size(), 4u) << "the buffer was not cleared";
}

// Nothing may be printed for a Stop or Cancel without a recording, but the Stop must still be
// answered, or its requester would wait in vain.
TEST_F(WorkerTest, CommandsWhileIdle) {
  CaptureStderr();
  auto wav = stop();
  cancel();
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_FALSE(wav.has_value());
  EXPECT_EQ(wav.error(), "not recording");
  EXPECT_FALSE(flag());
  EXPECT_EQ(fake->built(), 0u);
}

TEST_F(WorkerTest, CancelDiscardsTheRecording) {
  start();
  ASSERT_TRUE(deliver(kStereo));
  bool flag_when_capture_stopped = true;
  fake->on_close = [&] { flag_when_capture_stopped = flag(); };
  cancel();
  EXPECT_FALSE(flag_when_capture_stopped);
  EXPECT_FALSE(flag());
  EXPECT_EQ(fake->open(), 0u);
  // The Stop after the Cancel is answered as if nothing had been recorded, so the two captured
  // frames cannot be fetched any more.
  auto wav = stop();
  ASSERT_FALSE(wav.has_value());
  EXPECT_EQ(wav.error(), "not recording");
}

TEST_F(WorkerTest, StartFailuresAreReportedOnStderrAndTheNextStartTriesAgain) {
  // Each script breaks one step of the start, and line is the exact text expected on stderr.
  struct Case {
    const char* name;
    std::function<void(FakeCapture&)> script;
    std::string line;
  };
  auto format = [](shell::SampleFormat f) {
    // Captures f by value because the returned function runs long after this call's parameter is
    // gone.
    return [f](FakeCapture& c) { c.config = shell::SupportedStreamConfig{1, 44100, f}; };
  };
  const std::vector<Case> cases{
      {"host unreachable", [](FakeCapture& c) { c.host_error = "Connection refused"; },
       "mic start error: Connection refused\n"},
      {"no device", [](FakeCapture& c) { c.has_device = false; },
       "mic start error: no default input device\n"},
      {"config fails", [](FakeCapture& c) { c.config = std::unexpected("No such entity"); },
       "mic start error: No such entity\n"},
      {"I32", format(shell::SampleFormat::I32),
       "mic start error: unsupported sample format: I32\n"},
      {"U8", format(shell::SampleFormat::U8), "mic start error: unsupported sample format: U8\n"},
      {"F64", format(shell::SampleFormat::F64),
       "mic start error: unsupported sample format: F64\n"},
      {"I24", format(shell::SampleFormat::I24),
       "mic start error: unsupported sample format: I24\n"},
      {"build fails", [](FakeCapture& c) { c.build_error = "Invalid argument"; },
       "mic start error: Invalid argument\n"},
      {"play fails", [](FakeCapture& c) { c.play_error = "Timeout"; },
       "mic start error: Timeout\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host holds the fake it was made with, so a new fake needs a new host. The worker itself
    // is kept from row to row, so a failed start must leave it fit for the next one.
    fake = std::make_shared<FakeCapture>();
    worker.host = test::fake_capture_host(fake);
    c.script(*fake);

    CaptureStderr();
    // Starts empty so that a callback that never ran shows up as "(nothing)" in the comparison
    // below.
    std::optional<std::string> told;
    handle_audio_cmd(worker, Start{.failed = [&](const std::string& error) { told = error; }});
    EXPECT_EQ(GetCapturedStderr(), c.line);
    // The one who asked hears the same reason.
    EXPECT_EQ("mic start error: " + told.value_or("(nothing)") + "\n", c.line);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(worker.recorder.has_value());
    // This matters most for the row where play fails, since by then a stream has been built.
    EXPECT_EQ(fake->open(), 0u) << "a stream that failed to start is destroyed";

    // Fixed device: the next Start opens it.
    fake->host_error.reset();
    fake->has_device = true;
    fake->config = shell::SupportedStreamConfig{1, 44100, shell::SampleFormat::F32};
    fake->build_error.reset();
    fake->play_error.reset();
    start();
    EXPECT_TRUE(flag());
    // Leaves the worker idle, so that the next row's Start is a real attempt and not one ignored
    // because a recording runs.
    cancel();
  }
}

TEST_F(WorkerTest, SixteenBitDevicesRecordInTheirOwnType) {
  fake->config = shell::SupportedStreamConfig{1, 44100, shell::SampleFormat::I16};
  start();
  // Full scale is taken as 32768 on the way in and 32767 on the way out: -32768 becomes -1.0 and
  // then -32767, and 16384 becomes 0.5 and then 16383.
  const std::vector<std::int16_t> in{-32768, 16384};
  ASSERT_TRUE(fake->deliver(std::span<const std::int16_t>(in)));
  EXPECT_FALSE(deliver(kStereo)) << "an I16 stream has no float callback";
  auto wav = stop();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_samples(*wav), (std::vector<std::int16_t>{-32767, 16383}));
  EXPECT_EQ(test::read_u32le(*wav, 24), 44100u);

  // The device changes between two recordings of the same worker, so the new format takes effect
  // only if each Start asks for the configuration again. For unsigned input the middle, 32768, is
  // silence: 0 becomes -32767 and 65535 becomes 32766.
  fake->config = shell::SupportedStreamConfig{1, 8000, shell::SampleFormat::U16};
  start();
  const std::vector<std::uint16_t> unsigned_in{0, 65535};
  ASSERT_TRUE(fake->deliver(std::span<const std::uint16_t>(unsigned_in)));
  wav = stop();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_samples(*wav), (std::vector<std::int16_t>{-32767, 32766}));
}

// An error from the stream does not end the recording: the flag stays set, the stream stays open,
// and a later Stop returns the two samples captured before it.
TEST_F(WorkerTest, StreamErrorIsReportedAndRecordingGoesOn) {
  start();
  ASSERT_TRUE(deliver(kStereo));
  CaptureStderr();
  ASSERT_TRUE(fake->fail("Connection terminated"));
  EXPECT_EQ(GetCapturedStderr(), "audio stream error: Connection terminated\n");
  EXPECT_TRUE(flag());
  EXPECT_EQ(fake->open(), 1u);
  auto wav = stop();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_samples(*wav).size(), 2u) << "what was captured before the error is kept";
}

TEST_F(WorkerTest, StopWhoseRequesterHasGoneStillEndsTheRecording) {
  start();
  ASSERT_TRUE(deliver(kStereo));
  // The receiver is moved into an inner scope and destroyed there, so the reply has nowhere to go
  // when the Stop is handled. The recording must still be shut down completely.
  auto [tx, rx] = WavReplyChannel::make();
  { auto gone = std::move(rx); }
  handle_audio_cmd(worker, Stop{std::move(tx)});
  EXPECT_FALSE(flag());
  EXPECT_EQ(fake->open(), 0u);
  EXPECT_FALSE(worker.recorder.has_value());
}

// The same commands through the worker thread.
struct SpawnedWorkerTest : testing::Test {
  std::shared_ptr<FakeCapture> fake = std::make_shared<FakeCapture>();
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  AudioChannel::Sender tx;

  // The receiver goes to the worker and tx is left as the sending end, so emptying tx closes the
  // channel. A failed ASSERT here keeps the test body from running without a worker.
  void SetUp() override {
    auto [sender, receiver] = AudioChannel::make();
    tx = std::move(sender);
    ASSERT_TRUE(spawn_audio_worker(std::move(receiver), recording, test::fake_capture_host(fake)));
  }
  WavResult stop() {
    auto [reply_tx, reply_rx] = WavReplyChannel::make();
    EXPECT_TRUE(tx.send(Stop{std::move(reply_tx)}));
    // Waits for the worker's answer. Commands are served in order, so once it arrives everything
    // sent earlier has been handled too.
    return reply_rx.recv().value_or(std::unexpected("no reply"));
  }
};

TEST_F(SpawnedWorkerTest, ServesCommandsInOrderAndLaterRequestersAfterAGoneOne) {
  ASSERT_TRUE(tx.send(Start{}));
  // Sending a Start only queues it. The device takes samples once the stream runs, so the test
  // waits for the flag before delivering.
  ASSERT_TRUE(eventually([&] { return recording->load(); }));
  ASSERT_TRUE(fake->deliver(std::span<const float>(kStereo)));

  auto [gone_tx, gone_rx] = WavReplyChannel::make();
  { auto gone = std::move(gone_rx); }
  ASSERT_TRUE(tx.send(Stop{std::move(gone_tx)}));
  // Sent without waiting for the Stop before it: the channel's order ensures that the first
  // recording has ended, or this Start would be ignored and only one stream built.
  ASSERT_TRUE(tx.send(Start{}));
  auto wav = stop();
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->size(), 44u) << "the second recording starts empty";
  EXPECT_EQ(fake->built(), 2u);
  EXPECT_EQ(fake->open(), 0u);
  EXPECT_FALSE(recording->load());
}

TEST_F(SpawnedWorkerTest, ClosedChannelDropsTheRecordingAndEndsTheWorker) {
  ASSERT_TRUE(tx.send(Start{}));
  ASSERT_TRUE(eventually([&] { return recording->load(); }));
  ASSERT_TRUE(fake->deliver(std::span<const float>(kStereo)));
  // Watches the fake without keeping it alive, so its end can be seen from here.
  std::weak_ptr<FakeCapture> watch = fake;
  tx = {};
  EXPECT_TRUE(eventually([&] { return fake->open() == 0; })) << "capture still running";
  EXPECT_TRUE(recording->load()) << "the flag is left as it was";
  // Gives up the test's own reference, which must come after the last use of fake above. From here
  // on only the worker's host can keep the object alive.
  fake.reset();
  // The host, and with it the last reference to the fake, goes when the thread ends.
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "worker thread still alive";
}

}  // namespace
}  // namespace orlune::audio
