#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/worker.h"
#include "support/eventually.h"
#include "support/fake_capture.h"
#include "support/wav_reader.h"

namespace orlune::audio {
namespace {

// Requesters toggle recordings by the flag, as the hotkey listener and the commands do, while
// a capture thread keeps delivering 10 ms stereo buffers. Every WAV must hold whole buffers of
// the left channel only, and the worker must end cleanly once the senders are gone.
TEST(AudioWorkerConcurrency, RequestersCaptureThreadAndWorkerTogether) {
  constexpr std::size_t kFrames = 480;
  auto fake = std::make_shared<test::FakeCapture>();
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = AudioChannel::make();
  ASSERT_TRUE(spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(fake)));

  std::atomic<bool> capturing = true;
  std::thread capture([&] {
    std::vector<float> buffer;
    for (std::size_t i = 0; i < kFrames; ++i) buffer.insert(buffer.end(), {0.5f, -0.5f});
    while (capturing.load()) {
      fake->deliver(std::span<const float>(buffer));
      std::this_thread::yield();
    }
  });

  std::atomic<int> wavs = 0;
  std::atomic<int> bad_wavs = 0;
  std::vector<std::thread> requesters;
  for (int t = 0; t < 3; ++t) {
    requesters.emplace_back([&, sender = tx, seed = t] {
      std::mt19937 rng(static_cast<unsigned>(seed));
      // A busy machine may schedule the worker late, so the requesters go on until some
      // recordings have really been stopped, not for a fixed number of rounds.
      for (int i = 0; i < 60 || wavs.load() < 10; ++i) {
        if (rng() % 5 == 0) {
          sender.send(Cancel{});
        } else if (!recording->load()) {
          sender.send(Start{});
        } else {
          auto [reply_tx, reply_rx] = WavReplyChannel::make();
          if (!sender.send(Stop{std::move(reply_tx)})) continue;
          auto reply = reply_rx.recv();
          if (!reply || !reply->has_value()) continue;  // "not recording": another requester won
          auto pcm = test::wav_samples(**reply);
          bool whole = (*reply)->size() == 44 + 2 * pcm.size() && pcm.size() % kFrames == 0;
          for (auto s : pcm) whole = whole && s == 16383;
          ++wavs;
          if (!whole) ++bad_wavs;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
      }
    });
  }
  for (auto& r : requesters) r.join();

  auto [reply_tx, reply_rx] = WavReplyChannel::make();
  ASSERT_TRUE(tx.send(Stop{std::move(reply_tx)}));
  ASSERT_TRUE(reply_rx.recv().has_value());
  EXPECT_FALSE(recording->load());
  tx = {};
  capturing = false;
  capture.join();

  EXPECT_GT(wavs.load(), 0);
  EXPECT_EQ(bad_wavs.load(), 0);
  EXPECT_TRUE(test::eventually([&] { return fake->open() == 0; })) << "capture still running";
}

}  // namespace
}  // namespace orlune::audio
