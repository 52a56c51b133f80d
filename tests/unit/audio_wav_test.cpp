#include <gtest/gtest.h>

#include <algorithm>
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

// Runs samples through the data callback and the finished file, as a recording does.
template <typename T>
std::int16_t recorded_value(T input) {
  SampleBuffer buffer;
  buffer.wav = start_wav_mono16(1, 16000);
  append_samples(buffer, std::span<const T>(&input, 1));
  auto wav = finish_wav(std::move(buffer.wav));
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
  buffer.wav = start_wav_mono16(1, 16000);
  const std::vector<std::int16_t> first{16384, -16384};
  const std::vector<std::uint16_t> second{0};
  const std::vector<float> third{0.25f, 2.0f};
  append_samples(buffer, std::span<const std::int16_t>(first));
  append_samples(buffer, std::span<const std::uint16_t>(second));
  append_samples(buffer, std::span<const float>(third));
  append_samples(buffer, std::span<const float>());
  auto wav = finish_wav(std::move(buffer.wav));
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_samples(*wav), (std::vector<std::int16_t>{16383, -16383, -32767, 8191, 32767}));
}

// The file built buffer by buffer while capturing must be byte for byte the file encoded from
// the whole recording at once, however the capture layer cuts the stream: inside a frame,
// one sample at a time, with empty buffers, and across the writer's blocks (tiny here, so
// every case crosses several).
TEST(AudioWav, IncrementalEncodingMatchesWholeRecordingOnAnySplit) {
  std::vector<float> stream;
  for (int i = 0; i < 61; ++i) stream.push_back(static_cast<float>((i * 37) % 200 - 100) / 90.0f);
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::vector<std::size_t> sizes;  // buffer sizes in samples; the rest comes in one buffer
    std::size_t chunk_bytes;
  };
  const std::vector<Case> cases{
      {"stereo, splits inside frames", 2, {3, 5, 1, 7}, 48},
      {"stereo, one sample per buffer", 2, std::vector<std::size_t>(61, 1), 48},
      {"three channels, empty buffers between", 3, {0, 4, 0, 0, 2, 0}, 50},
      {"zero channels counts as one", 0, {1, 0, 9}, 46},
      {"mono, one buffer", 1, {}, 48},
      {"six channels, odd block size rounds up", 6, {5, 7, 11}, 47},
      {"default blocks", 2, {480, 1}, kWavChunkBytes},
  };
  for (const auto& c : cases) {
    WavWriter writer = start_wav_mono16(c.channels, 44100, c.chunk_bytes);
    std::span<const float> rest(stream);
    for (std::size_t size : c.sizes) {
      std::size_t n = std::min(size, rest.size());
      append_wav_samples(writer, rest.first(n));
      rest = rest.subspan(n);
    }
    append_wav_samples(writer, rest);
    auto incremental = finish_wav(std::move(writer));
    auto whole = encode_wav_mono16(stream, c.channels, 44100);
    ASSERT_TRUE(incremental.has_value() && whole.has_value()) << c.name;
    EXPECT_EQ(incremental->joined(), *whole) << c.name;
  }
}

TEST(AudioWav, IncrementalEncodingOfNothingIsTheHeaderAlone) {
  for (std::size_t chunk_bytes : {std::size_t{46}, kWavChunkBytes}) {
    WavWriter writer = start_wav_mono16(2, 48000, chunk_bytes);
    append_wav_samples(writer, std::span<const float>());
    auto wav = finish_wav(std::move(writer));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->joined(), *encode_wav_mono16({}, 2, 48000));
  }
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
