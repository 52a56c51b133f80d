// The local service's recognition of a recording as it arrives from the app (mono 16-bit at
// 16 kHz): resampling to the model's rate and PocketSphinx's decoding, for 10 s and 60 s of
// espeak-ng speech. The counter rtf is seconds of work per second of audio (below 1: faster than
// real time). Needs espeak-ng and sox; HTTP and storage are left out (a few milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/recognizer.h"
#include "core/resample.h"

namespace {

using namespace orlune::service;

constexpr std::uint32_t kRate = 16000;

// `seconds` of speech: the numbers one to ten spoken over and over, cut to length.
std::vector<std::int16_t> spoken(int seconds) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(seconds) * 20)
    text += "one two three four five six seven eight nine ten. ";
  std::string command = "espeak-ng -v en-us+f2 -s 140 --stdout '" + text +
                        "' | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw -";
  std::vector<std::int16_t> samples;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::int16_t buf[4096];
    while (std::size_t n = fread(buf, sizeof buf[0], 4096, pipe))
      samples.insert(samples.end(), buf, buf + n);
    pclose(pipe);
  }
  samples.resize(static_cast<std::size_t>(seconds) * kRate);  // silence pads a short result
  return samples;
}

void BM_RecognizeSpeech(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  auto recognizer = load_recognizer(ORLUNE_SERVICE_MODEL_DIR);
  if (!recognizer) return state.SkipWithError(recognizer.error().c_str());
  const auto samples = spoken(seconds);
  std::size_t words = 0;
  for (auto _ : state) {
    auto model_rate = resample(samples, kRate, recognizer->sample_rate);
    if (!model_rate) return state.SkipWithError(model_rate.error().c_str());
    auto text = recognize(*recognizer, *model_rate);
    if (!text) return state.SkipWithError(text.error().c_str());
    words = text->empty()
                ? 0
                : 1 + static_cast<std::size_t>(std::count(text->begin(), text->end(), ' '));
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["words"] = static_cast<double>(words);
}
// Each run decodes the whole recording; two give a figure without taking minutes.
BENCHMARK(BM_RecognizeSpeech)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
