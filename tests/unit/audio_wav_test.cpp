#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio/samples.h"
#include "audio/wav.h"
#include "support/wav_reader.h"

namespace orlune::audio {
namespace {

using test::wav_samples;

// Runs samples through the data callback's conversion and the encoder, as a recording does.
template <typename T>
std::int16_t recorded_value(T input) {
  SampleBuffer buffer;
  append_samples(buffer, std::span<const T>(&input, 1));
  auto wav = encode_wav_mono16(buffer.samples, 1, 16000);
  EXPECT_TRUE(wav.has_value());
  auto pcm = wav_samples(*wav);
  EXPECT_EQ(pcm.size(), 1u);
  return pcm.empty() ? 0 : pcm[0];
}

TEST(AudioConversion, FloatInputClampsScalesBy32767AndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  for (auto [in, out] : std::vector<Case>{{1.5f, 32767},
                                          {-2.0f, -32767},
                                          {1.0f, 32767},
                                          {-1.0f, -32767},
                                          {0.5f, 16383},
                                          {-0.5f, -16383},
                                          {0.0f, 0},
                                          {-0.00001f, 0},
                                          {nan, 0},
                                          {-nan, 0},
                                          {inf, 32767},
                                          {-inf, -32767}})
    EXPECT_EQ(recorded_value(in), out) << "input " << in;
}

TEST(AudioConversion, SignedSixteenBitInput) {
  struct Case {
    std::int16_t in;
    std::int16_t out;
  };
  for (auto [in, out] :
       std::vector<Case>{{32767, 32766}, {-32768, -32767}, {1, 0}, {-1, 0}, {0, 0}, {16384, 16383}})
    EXPECT_EQ(recorded_value(in), out) << "input " << in;
}

TEST(AudioConversion, UnsignedSixteenBitInput) {
  struct Case {
    std::uint16_t in;
    std::int16_t out;
  };
  for (auto [in, out] : std::vector<Case>{{0, -32767}, {32768, 0}, {65535, 32766}, {32769, 0}})
    EXPECT_EQ(recorded_value(in), out) << "input " << in;
}

TEST(AudioConversion, CallbackAppendsWholeBuffersInArrivalOrder) {
  SampleBuffer buffer;
  const std::vector<std::int16_t> first{16384, -16384};
  const std::vector<std::uint16_t> second{0};
  const std::vector<float> third{0.25f, 2.0f};
  append_samples(buffer, std::span<const std::int16_t>(first));
  append_samples(buffer, std::span<const std::uint16_t>(second));
  append_samples(buffer, std::span<const float>(third));
  append_samples(buffer, std::span<const float>());
  // No clamping happens at capture time: the encoder does it.
  EXPECT_EQ(buffer.samples, (std::vector<float>{0.5f, -0.5f, -1.0f, 0.25f, 2.0f}));
}

TEST(AudioWav, MonoReductionKeepsTheFirstChannelOfEachFrame) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<std::int16_t> out;
  };
  const std::vector<Case> cases{
      // L0 R0 L1 R1 L2 R2 -> L0 L1 L2; the right channel is dropped, not averaged
      {{0.1f, 0.9f, 0.2f, 0.9f, 0.3f, 0.9f}, 2, {3276, 6553, 9830}},
      // a trailing partial frame still gives its first sample
      {{0.1f, 0.9f, 0.2f}, 2, {3276, 6553}},
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 4, {3276, 16383}},
      {{0.1f, 0.2f}, 1, {3276, 6553}},
      // zero channels counts as one
      {{0.1f, 0.2f}, 0, {3276, 6553}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) {
    auto wav = encode_wav_mono16(c.in, c.channels, 48000);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->size(), 44 + 2 * c.out.size());
    EXPECT_EQ(wav_samples(*wav), c.out) << c.in.size() << " samples, " << c.channels << " channels";
  }
}

TEST(AudioWav, HeaderBytes) {
  auto wav = encode_wav_mono16(std::vector<float>{0.5f, -1.0f, 0.0f, 0.0f}, 2, 44100);
  ASSERT_TRUE(wav.has_value());
  // clang-format off
  const std::vector<std::uint8_t> expected{
      'R', 'I', 'F', 'F',  40, 0, 0, 0,        // 36 + 2N, N = 2
      'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ',  16, 0, 0, 0,        // format chunk size
      1, 0,                                    // integer PCM
      1, 0,                                    // mono
      0x44, 0xAC, 0x00, 0x00,                  // 44100 Hz
      0x88, 0x58, 0x01, 0x00,                  // 88200 bytes per second
      2, 0,                                    // block align
      16, 0,                                   // bits per sample
      'd', 'a', 't', 'a',  4, 0, 0, 0,         // 2N
      0xFF, 0x3F,                              // 0.5 -> 16383
      0x00, 0x00,                              // the second frame's left sample, 0.0
  };
  // clang-format on
  EXPECT_EQ(*wav, expected);
}

TEST(AudioWav, EmptyRecordingIsAValidHeaderOnlyFile) {
  auto wav = encode_wav_mono16({}, 1, 48000);
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav->size(), 44u);
  EXPECT_EQ(test::read_u32le(*wav, 4), 36u);
  EXPECT_EQ(test::read_u32le(*wav, 24), 48000u);
  EXPECT_EQ(test::read_u32le(*wav, 40), 0u);
}

}  // namespace
}  // namespace orlune::audio
