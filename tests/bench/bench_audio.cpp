// The recorder's two hot paths: the data callback on the capture thread, and the encoding that
// Stop waits for, measured beside a plain copy of the same captured samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/recorder.h"
#include "audio/samples.h"

namespace {

using orlune::audio::Recorder;
using orlune::audio::SampleBuffer;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kMinute = 60 * kRate * kChannels;  // samples in 60 s of 48 kHz stereo
constexpr std::size_t kTenMs = kRate / 100 * kChannels;  // samples in one 10 ms buffer

std::vector<float> captured_minute() {
  std::vector<float> samples(kMinute);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.01f);
  return samples;
}

// The floor: one plain copy of the captured samples.
void BM_CopyCapturedMinute(benchmark::State& state) {
  const auto samples = captured_minute();
  for (auto _ : state) {
    std::vector<float> copy = samples;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMinute * sizeof(float)));
}
BENCHMARK(BM_CopyCapturedMinute)->Unit(benchmark::kMillisecond);

// Stop on a recorder holding 60 s of 48 kHz stereo: stop capture, take the samples, encode.
void BM_RecorderStopMinute(benchmark::State& state) {
  const auto samples = captured_minute();
  for (auto _ : state) {
    state.PauseTiming();
    Recorder recorder{{}, std::make_shared<SampleBuffer>(), kRate, kChannels};
    recorder.samples->samples = samples;
    state.ResumeTiming();
    auto wav = std::move(recorder).stop();
    benchmark::DoNotOptimize(wav->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMinute * sizeof(float)));
}
BENCHMARK(BM_RecorderStopMinute)->Unit(benchmark::kMillisecond);

// The data callback for one 10 ms buffer. With growth (argument 1) the sample buffer starts
// empty after every simulated minute, as a new recording does, so its reallocations and first
// page touches are included; without (0) its capacity is already there.
template <typename T>
void BM_DataCallbackTenMs(benchmark::State& state) {
  const bool growth = state.range(0) != 0;
  std::vector<T> buffer(kTenMs);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<T>(i % 100);
  SampleBuffer samples;
  samples.samples.reserve(kMinute);
  std::size_t delivered = 0;
  for (auto _ : state) {
    orlune::audio::append_samples(samples, std::span<const T>(buffer));
    if (++delivered % 6000 == 0) {
      if (growth)
        std::vector<float>().swap(samples.samples);
      else
        samples.samples.clear();
    }
  }
  benchmark::DoNotOptimize(samples.samples.data());
}
BENCHMARK(BM_DataCallbackTenMs<float>)
    ->Name("BM_DataCallbackTenMs/F32")
    ->ArgName("growth")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_DataCallbackTenMs<std::int16_t>)
    ->Name("BM_DataCallbackTenMs/I16")
    ->ArgName("growth")
    ->Arg(0)
    ->Arg(1);

}  // namespace

BENCHMARK_MAIN();
