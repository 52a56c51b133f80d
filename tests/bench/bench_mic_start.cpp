// Microphone start latency against the session's sound server: from Recorder::start until the
// first captured sample is in the buffer. Run inside a PulseAudio session (tests/bench/
// mic_start.sh starts a private one); without a server the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <chrono>

#include "audio/recorder.h"
#include "platform/linux/pulse/pulse_capture.h"
#include "support/eventually.h"

namespace {

using orlune::audio::Recorder;

void BM_MicStartToFirstSample(benchmark::State& state) {
  const auto host = orlune::platform::linux::make_pulse_capture_host();
  double opened_total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto recorder = Recorder::start(*host);
    if (!recorder) {
      state.SkipWithError(("mic start error: " + recorder.error()).c_str());
      return;
    }
    const auto opened = std::chrono::steady_clock::now();
    // The wait's end is the measured time: it looks again soon.
    const bool captured = orlune::test::eventually(
        [&] {
          std::lock_guard lock(recorder->samples->mutex);
          return recorder->samples->wav.data_bytes > 0;
        },
        std::chrono::seconds(5), orlune::test::look_again_soon);
    const auto end = std::chrono::steady_clock::now();
    opened_total += std::chrono::duration<double>(opened - begin).count();
    if (!captured) {
      state.SkipWithError("no sample within 5 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    benchmark::DoNotOptimize(std::move(*recorder).stop());
  }
  // How much of it is opening the stream; the rest is waiting for the first fragment.
  state.counters["open_ms"] =
      benchmark::Counter(opened_total * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MicStartToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
