#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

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

// A mono 16-bit PCM WAV file of `interleaved`, keeping only the first channel of each frame
// (a trailing partial frame still gives its first sample). `channels` 0 counts as 1. Fails
// when the samples do not fit the format's 32-bit size fields.
Result<std::vector<std::uint8_t>> encode_wav_mono16(std::span<const float> interleaved,
                                                    std::uint16_t channels,
                                                    std::uint32_t sample_rate);

}  // namespace orlune::audio
