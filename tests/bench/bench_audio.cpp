// The recorder's two hot paths: the data callback on the capture thread, at minute 1 and at
// minute 30 of a recording, and what Stop waits for, beside the whole-recording encoding an
// earlier design did after the stop. Also what keeping the recording on disk while it is
// captured costs: the worker's write of each second, and the callback beside a writer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/recorder.h"
#include "audio/samples.h"
#include "audio/spool.h"
#include "audio/wav.h"

namespace {

using orlune::audio::Recorder;
using orlune::audio::SampleBuffer;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kTenMs = kRate / 100 * kChannels;  // samples in one 10 ms buffer
constexpr std::size_t kBuffersPerMinute = 6000;

template <typename T>
std::vector<T> ten_ms() {
  std::vector<T> buffer(kTenMs);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<T>(0.8f * std::sin(static_cast<float>(i) * 0.01f) *
                               (std::is_same_v<T, float> ? 1.0f : 20000.0f));
  return buffer;
}

// A recorder that has captured `minutes` of 48 kHz stereo, as the callback left it.
std::shared_ptr<SampleBuffer> captured(std::size_t minutes) {
  auto samples = std::make_shared<SampleBuffer>();
  samples->wav = orlune::audio::start_wav_mono16(kChannels, kRate);
  const auto buffer = ten_ms<float>();
  for (std::size_t i = 0; i < minutes * kBuffersPerMinute; ++i)
    orlune::audio::append_samples(*samples, std::span<const float>(buffer));
  return samples;
}

// Stop on a recorder holding 1 or 10 minutes: stop capture, take the file, write the header.
void BM_RecorderStop(benchmark::State& state) {
  const auto minutes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Recorder recorder{{}, captured(minutes), kRate, kChannels};
    state.ResumeTiming();
    auto wav = std::move(recorder).stop();
    benchmark::DoNotOptimize(wav->chunks.data());
  }
}
BENCHMARK(BM_RecorderStop)->ArgName("minutes")->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// What the stop cost before the file was built while capturing: the whole recording kept as
// floats, then encoded in one pass after the stop.
void BM_WholeRecordingEncode(benchmark::State& state) {
  const auto minutes = static_cast<std::size_t>(state.range(0));
  std::vector<float> samples(minutes * kBuffersPerMinute * kTenMs);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.01f);
  for (auto _ : state) {
    auto wav = orlune::audio::encode_wav_mono16(samples, kChannels, kRate);
    benchmark::DoNotOptimize(wav->data());
  }
}
BENCHMARK(BM_WholeRecordingEncode)
    ->ArgName("minutes")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

// The data callback for one 10 ms buffer once `minute` minutes are already captured; each
// timed minute allocates its blocks as a recording does. Reports the mean and the worst
// single buffer.
template <typename T>
void BM_DataCallbackTenMs(benchmark::State& state) {
  const auto minute = static_cast<std::size_t>(state.range(0));
  const auto buffer = ten_ms<T>();
  auto samples = captured(minute);
  double worst_ns = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    orlune::audio::append_samples(*samples, std::span<const T>(buffer));
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin);
    worst_ns = std::max(worst_ns, ns.count());
  }
  state.counters["worst_ns"] = worst_ns;
  benchmark::DoNotOptimize(samples->wav.data_bytes);
}
BENCHMARK(BM_DataCallbackTenMs<float>)
    ->Name("BM_DataCallbackTenMs/F32")
    ->ArgName("minute")
    ->Arg(1)
    ->Arg(30)
    ->Iterations(kBuffersPerMinute);
BENCHMARK(BM_DataCallbackTenMs<std::int16_t>)
    ->Name("BM_DataCallbackTenMs/I16")
    ->ArgName("minute")
    ->Arg(1)
    ->Arg(30)
    ->Iterations(kBuffersPerMinute);

// A folder of its own under the temporary directory, gone with the benchmark.
struct ScratchDir {
  ScratchDir()
      : path(std::filesystem::temp_directory_path() /
             ("orlune-bench-spool-" + std::to_string(::getpid()))) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// The worker's write of one second of 48 kHz stereo capture (100 callbacks) to the recording's
// file, flushed to disk as a kill must find it. CPU time is what the worker spends; real time
// includes waiting for the disk, which the capture never does.
void BM_SpoolOneSecond(benchmark::State& state) {
  ScratchDir dir;
  const auto buffer = ten_ms<float>();
  auto samples = std::make_shared<SampleBuffer>();
  samples->wav = orlune::audio::start_wav_mono16(kChannels, kRate);
  auto spool = orlune::audio::open_spool(dir.path, samples->wav);
  if (!spool) {
    state.SkipWithError(spool.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < 100; ++i)
      orlune::audio::append_samples(*samples, std::span<const float>(buffer));
    state.ResumeTiming();
    orlune::audio::spool_new_audio(*spool, *samples);
  }
  orlune::audio::discard_spool(std::move(*spool));
}
BENCHMARK(BM_SpoolOneSecond)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The data callback while a writer spools the same recording as fast as it can (the worker
// does it once a second): the callback shares only the buffer's lock with it.
void BM_DataCallbackTenMsWhileSpooling(benchmark::State& state) {
  ScratchDir dir;
  const auto buffer = ten_ms<float>();
  auto samples = captured(1);
  auto spool = orlune::audio::open_spool(dir.path, samples->wav);
  if (!spool) {
    state.SkipWithError(spool.error().c_str());
    return;
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      orlune::audio::spool_new_audio(*spool, *samples);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  double worst_ns = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    orlune::audio::append_samples(*samples, std::span<const float>(buffer));
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin);
    worst_ns = std::max(worst_ns, ns.count());
  }
  done = true;
  writer.join();
  orlune::audio::discard_spool(std::move(*spool));
  state.counters["worst_ns"] = worst_ns;
}
BENCHMARK(BM_DataCallbackTenMsWhileSpooling)->Iterations(kBuffersPerMinute);

}  // namespace

BENCHMARK_MAIN();
