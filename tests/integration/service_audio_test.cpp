// services: none
// The local service's WAV reader and resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "core/resample.h"
#include "core/wav.h"
#include "support/wav_builder.h"

namespace orlune::service {

// Checks the two steps that prepare a recording for the service: read_wav, which turns WAV bytes
// into a rate and 16-bit samples or an error, and resample, which converts samples to another
// rate. Files come from the app's own encoder or are assembled chunk by chunk, so that single
// header fields can be wrong. Resampling is judged by measurements on a sine tone, not by exact
// samples. This printer makes failed comparisons readable; GoogleTest finds it by
// argument-dependent lookup, so it must stay in PcmAudio's namespace and outside the unnamed one.
inline void PrintTo(const PcmAudio& audio, std::ostream* os) {
  *os << audio.sample_rate << " Hz " << testing::PrintToString(audio.samples);
}

namespace {

using test::Chunk;
using test::data_chunk;
using test::fmt_chunk;
using test::riff;

// level is a fraction of full scale: 0.5 peaks near 16384. The phase is computed in double from
// left to right, so i / rate is never an integer division.
std::vector<std::int16_t> tone(double hz, double seconds, std::uint32_t rate, double level) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(level * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return out;
}

TEST(ReadWav, ReadsTheAppsOwnRecordingsAtAnyRate) {
  for (std::uint32_t rate : {16000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    std::vector<float> samples;
    // A ramp from -1.0 to 0.99 in steps of 0.01 that repeats every 200 samples, so it covers both
    // signs and the negative limit.
    for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(i % 200) / 100.0f - 1.0f);
    auto wav = audio::encode_wav_mono16(samples, 1, rate);
    ASSERT_TRUE(wav);
    PcmAudio expected{.sample_rate = rate, .samples = {}};
    // Uses the app's own float conversion, so the samples can be compared exactly, without a
    // tolerance.
    for (float s : samples) expected.samples.push_back(audio::pcm16_from_f32(s));
    auto read = read_wav(*wav);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
    // For example, 1000 samples at 16000 Hz last 0.0625 s.
    EXPECT_DOUBLE_EQ(read->seconds(), 1000.0 / rate);
  }
}

TEST(ReadWav, TakesOtherChunksAndTheExtensibleForm) {
  const std::vector<std::int16_t> samples{1, -2, 3, -32768, 32767};
  // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format: 22 more bytes after the plain fields.
  Chunk extensible = fmt_chunk(0xFFFE, 1, 16000, 16);
  const std::vector<std::uint8_t> tail{22, 0, 16, 0, 4,    0, 0, 0,    1, 0,    0,    0,
                                       0,  0, 16, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  extensible.bytes.insert(extensible.bytes.end(), tail.begin(), tail.end());
  // Unknown chunks must be skipped both before and after "fmt ". The LIST chunk has three bytes on
  // purpose: RIFF wants a pad byte after an odd length, and a reader that forgets it loses its
  // place.
  const std::vector<std::vector<Chunk>> layouts{
      {Chunk{"LIST", {'a', 'b', 'c'}, {}}, fmt_chunk(1, 1, 16000, 16), data_chunk(samples)},
      {fmt_chunk(1, 1, 16000, 16), Chunk{"fact", {4, 0, 0, 0}, {}}, data_chunk(samples)},
      {extensible, data_chunk(samples)},
  };
  for (const auto& chunks : layouts) {
    auto read = read_wav(riff(chunks));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (PcmAudio{.sample_rate = 16000, .samples = samples}));
  }
}

TEST(ReadWav, RefusesWhatIsNotMono16BitPcm) {
  const auto pcm = data_chunk({0, 1, 2, 3});
  auto truncated = pcm;
  // Declares 100 bytes where the four samples provide only 8.
  truncated.declared = 100;
  // Three bytes make one and a half 16-bit samples.
  auto odd = Chunk{"data", {0, 1, 2}, {}};
  Chunk extensible_float = fmt_chunk(0xFFFE, 1, 16000, 16);
  // 40 bytes is the full extensible length; the sub-format starts at offset 24, set on the next
  // line.
  extensible_float.bytes.resize(40, 0);
  extensible_float.bytes[24] = 3;  // IEEE float sub-format
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // The expected texts tell near neighbours apart. Mono 16-bit at 16000 Hz needs 32000 bytes a
  // second and blocks of 2, so 16000 and 4 each contradict the other fields. An overlong "data"
  // chunk and an overlong LIST chunk get different errors, and a file with neither "fmt " nor
  // "data" is reported as lacking "fmt ".
  const std::vector<Case> cases{
      {"empty", {}, "not a WAV file"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a WAV file"},
      {"stereo", riff({fmt_chunk(1, 2, 16000, 16), pcm}), "WAV has 2 channels, expected mono"},
      {"8-bit", riff({fmt_chunk(1, 1, 16000, 8), pcm}), "WAV has 8-bit samples, expected 16-bit"},
      {"24-bit", riff({fmt_chunk(1, 1, 16000, 24), pcm}),
       "WAV has 24-bit samples, expected 16-bit"},
      {"float", riff({fmt_chunk(3, 1, 16000, 32), pcm}), "WAV is not integer PCM"},
      {"extensible float", riff({extensible_float, pcm}), "WAV is not integer PCM"},
      {"rate 0", riff({fmt_chunk(1, 1, 0, 16), pcm}), "WAV sample rate 0 Hz is not supported"},
      {"rate 1 MHz", riff({fmt_chunk(1, 1, 1000000, 16), pcm}),
       "WAV sample rate 1000000 Hz is not supported"},
      {"wrong byte rate", riff({fmt_chunk(1, 1, 16000, 16, 16000), pcm}),
       "WAV format fields disagree"},
      {"wrong block align", riff({fmt_chunk(1, 1, 16000, 16, 32000, 4), pcm}),
       "WAV format fields disagree"},
      {"short fmt", riff({Chunk{"fmt ", {1, 0, 1, 0}, {}}, pcm}),
       "WAV \"fmt \" chunk is too short"},
      {"two fmt", riff({fmt_chunk(1, 1, 16000, 16), fmt_chunk(1, 1, 8000, 16), pcm}),
       "WAV has two \"fmt \" chunks"},
      {"data first", riff({pcm, fmt_chunk(1, 1, 16000, 16)}),
       "WAV \"data\" chunk comes before \"fmt \""},
      {"no data", riff({fmt_chunk(1, 1, 16000, 16)}), "WAV has no \"data\" chunk"},
      {"no fmt", riff({Chunk{"LIST", {}, {}}}), "WAV has no \"fmt \" chunk"},
      {"cut short", riff({fmt_chunk(1, 1, 16000, 16), truncated}), "WAV data is cut short"},
      {"half a sample", riff({fmt_chunk(1, 1, 16000, 16), odd}), "WAV data ends inside a sample"},
      {"chunk cut short", riff({fmt_chunk(1, 1, 16000, 16), Chunk{"LIST", {1, 2}, 9999}, pcm}),
       "WAV chunk is cut short"},
  };
  for (const auto& c : cases) {
    auto read = read_wav(c.bytes);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

// The samples must not be empty: 0 / 0 would give NaN, which fails a nearness check.
double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::size_t sign_changes(std::span<const std::int16_t> samples) {
  std::size_t n = 0;
  // Zero counts as positive, so a crossing that lands exactly on zero is counted once. Starting at
  // 1 also makes empty input return 0.
  for (std::size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++n;
  return n;
}

TEST(Resample, KeepsLengthPitchAndLevel) {
  for (std::uint32_t from : {8000u, 16000u, 44100u, 48000u}) {
    SCOPED_TRACE(from);
    const auto in = tone(440, 2.0, from, 0.5);
    auto out = resample(in, from, 16000);
    ASSERT_TRUE(out) << out.error();
    // Two seconds at 16000 Hz, give or take one sample for rates that do not divide evenly, such
    // as 44100.
    EXPECT_NEAR(static_cast<double>(out->size()), 32000.0, 1.0);
    // Away from the filter's edges: 440 Hz is 880 sign changes a second, at the same level.
    const std::span<const std::int16_t> middle(out->data() + 8000, 16000);
    EXPECT_NEAR(static_cast<double>(sign_changes(middle)), 880.0, 4.0);
    // A sine's RMS is its peak divided by the square root of 2, here about 11585, so a change in
    // gain shows up.
    EXPECT_NEAR(rms(middle), 0.5 * 32767 / std::sqrt(2.0), 200.0);
  }
  // No samples is valid input and gives an empty result, not an error.
  auto empty = resample({}, 48000, 16000);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace orlune::service
