/*
 * Appends captured samples under the buffer's mutex, so the spool, which takes the same lock,
 * never reads block sizes mid-append.
 */
#include "audio/samples.h"

namespace orlune::audio {

void append_samples(SampleBuffer& buffer, std::span<const float> input) noexcept {
  std::lock_guard lock(buffer.mutex);
  append_wav_samples(buffer.wav, input);
}

void append_samples(SampleBuffer& buffer, std::span<const std::int16_t> input) noexcept {
  std::lock_guard lock(buffer.mutex);
  append_wav_samples(buffer.wav, input);
}

void append_samples(SampleBuffer& buffer, std::span<const std::uint16_t> input) noexcept {
  std::lock_guard lock(buffer.mutex);
  // Unsigned silence sits at 32768, stored as 0; input 0 becomes -1.0, stored as -32767.
  append_wav_samples(buffer.wav, input);
}

}  // namespace orlune::audio
