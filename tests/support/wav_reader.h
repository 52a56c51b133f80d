#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_chunks.h"

namespace orlune::test {

inline std::uint32_t read_u32le(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The 16-bit samples after a 44-byte header.
inline std::vector<std::int16_t> wav_samples(std::span<const std::uint8_t> wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8));
  return out;
}

// The same for a file kept in blocks (templates, so that a vector never converts to one).
template <std::same_as<ByteChunks> Chunks>
std::uint32_t read_u32le(const Chunks& b, std::size_t at) {
  return read_u32le(std::span<const std::uint8_t>(b.joined()), at);
}

template <std::same_as<ByteChunks> Chunks>
std::vector<std::int16_t> wav_samples(const Chunks& wav) {
  return wav_samples(std::span<const std::uint8_t>(wav.joined()));
}

}  // namespace orlune::test
