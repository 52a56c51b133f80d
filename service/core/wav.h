#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace orlune::service {

// A recording as the client sends it: mono 16-bit PCM.
struct PcmAudio {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;

  // The length the header declares: samples over rate, what a recording is charged for.
  double seconds() const {
    return sample_rate ? static_cast<double>(samples.size()) / sample_rate : 0;
  }
  friend bool operator==(const PcmAudio&, const PcmAudio&) = default;
};

// Reads a RIFF/WAVE file strictly: a "fmt " chunk of integer PCM, one channel, 16 bits, a
// plausible rate, consistent rate fields, then a "data" chunk that is all there. Other chunks
// are skipped. The error says what is wrong in a few words.
Result<PcmAudio> read_wav(std::span<const std::uint8_t> bytes);

}  // namespace orlune::service
