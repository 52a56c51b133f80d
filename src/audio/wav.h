#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_chunks.h"
#include "base/result.h"

namespace orlune::audio {

// Size of the RIFF/WAVE header written before the samples.
inline constexpr std::size_t kWavHeaderSize = 44;

// Full scale is 32767, not 32768, so -32768 never occurs; out-of-range values clamp, NaN is
// silence, and the product truncates toward zero.
inline std::int16_t pcm16_from_f32(float s) {
  if (std::isnan(s)) return 0;
  const float clamped = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
  return static_cast<std::int16_t>(clamped * 32767.0f);
}

// The header of a mono 16-bit PCM file holding `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderSize> wav_header_mono16(std::uint32_t sample_rate,
                                                           std::uint32_t data_bytes);

// A mono 16-bit PCM WAV file of `interleaved`, keeping only the first channel of each frame
// (a trailing partial frame still gives its first sample). `channels` 0 counts as 1. Fails
// when the samples do not fit the format's 32-bit size fields.
Result<std::vector<std::uint8_t>> encode_wav_mono16(std::span<const float> interleaved,
                                                    std::uint16_t channels,
                                                    std::uint32_t sample_rate);

// Blocks of 1 MiB: about 11 s of 48 kHz audio each, so a recording allocates rarely and the
// list of blocks stays short.
inline constexpr std::size_t kWavChunkBytes = std::size_t{1} << 20;

// The same file built while the samples arrive: each buffer is reduced to its 16-bit first
// channel at once, after room left for the header, so finishing only writes the header.
struct WavWriter {
  ByteChunks bytes;
  std::size_t channels = 1;  // 0 counts as 1
  std::size_t phase = 0;     // position inside its frame of the next sample to arrive
  std::uint32_t sample_rate = 0;
  std::size_t chunk_bytes = kWavChunkBytes;  // even, and more than the header
  std::size_t data_bytes = 0;
  bool header_room = false;  // the first block starts with the header's 44 bytes
  bool too_long = false;     // samples past the format's 32-bit sizes were dropped
};

WavWriter start_wav_mono16(std::uint16_t channels, std::uint32_t sample_rate,
                           std::size_t chunk_bytes = kWavChunkBytes);

// Appends one captured buffer, converted exactly as encode_wav_mono16 converts its floats.
// Never throws and never copies what is stored; a block that cannot be allocated drops the
// rest of the buffer.
void append_wav_samples(WavWriter& writer, std::span<const float> interleaved) noexcept;
void append_wav_samples(WavWriter& writer, std::span<const std::int16_t> interleaved) noexcept;
void append_wav_samples(WavWriter& writer, std::span<const std::uint16_t> interleaved) noexcept;

// Writes the header in the room left for it and hands the file over. Fails as
// encode_wav_mono16 does when the samples do not fit the format's 32-bit sizes.
Result<ByteChunks> finish_wav(WavWriter&& writer);

// The length in seconds of a file made here (mono 16-bit, header first); 0 for anything else.
double wav_seconds(const ByteChunks& wav);

}  // namespace orlune::audio
