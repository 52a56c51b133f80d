#include "audio/samples.h"

#include <new>

namespace orlune::audio {

namespace {

template <typename T>
void append_converted(SampleBuffer& buffer, std::span<const T> input) noexcept {
  std::lock_guard lock(buffer.mutex);
  auto& out = buffer.samples;
  const std::size_t old_size = out.size();
  try {
    out.resize(old_size + input.size());  // grows geometrically
  } catch (const std::bad_alloc&) {
    return;
  }
  float* dest = out.data() + old_size;
  for (std::size_t i = 0; i < input.size(); ++i) dest[i] = sample_to_f32(input[i]);
}

}  // namespace

void append_samples(SampleBuffer& buffer, std::span<const float> input) noexcept {
  append_converted(buffer, input);
}

void append_samples(SampleBuffer& buffer, std::span<const std::int16_t> input) noexcept {
  append_converted(buffer, input);
}

void append_samples(SampleBuffer& buffer, std::span<const std::uint16_t> input) noexcept {
  append_converted(buffer, input);
}

}  // namespace orlune::audio
