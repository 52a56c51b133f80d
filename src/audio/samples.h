#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "audio/wav.h"

namespace orlune::audio {

// The recording as its final WAV file, built as the buffers arrive. Shared by a recorder and
// its stream's data callback; the mutex is the only lock the recording path takes.
struct SampleBuffer {
  std::mutex mutex;
  WavWriter wav;
};

constexpr float sample_to_f32(float x) {
  return x;
}
constexpr float sample_to_f32(std::int16_t x) {
  return static_cast<float>(x) * (1.0f / 32768.0f);
}
constexpr float sample_to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f);
}

// The data callback's work: one lock, the buffer's first channel converted into the file.
// Runs on the capture thread, so it never throws and never copies what is stored; samples
// that cannot be stored for lack of memory are dropped.
void append_samples(SampleBuffer& buffer, std::span<const float> input) noexcept;
void append_samples(SampleBuffer& buffer, std::span<const std::int16_t> input) noexcept;
void append_samples(SampleBuffer& buffer, std::span<const std::uint16_t> input) noexcept;

}  // namespace orlune::audio
