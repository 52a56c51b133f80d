#pragma once
// WAV files built byte by byte: the exact layouts a reader's tests need (other chunks, other
// formats, wrong sizes) and plain files of chosen samples for uploads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orlune::test {

// One RIFF chunk; `declared` overrides the size written in its header.
struct Chunk {
  std::string id;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> declared;
};

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A "fmt " chunk; byte rate and block align follow from the rest unless given.
inline Chunk fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                       std::uint16_t bits, std::optional<std::uint32_t> byte_rate = {},
                       std::optional<std::uint16_t> align = {}) {
  const std::uint16_t block = align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
  Chunk chunk{"fmt ", {}, {}};
  put_le(chunk.bytes, tag, 2);
  put_le(chunk.bytes, channels, 2);
  put_le(chunk.bytes, rate, 4);
  put_le(chunk.bytes, byte_rate.value_or(rate * block), 4);
  put_le(chunk.bytes, block, 2);
  put_le(chunk.bytes, bits, 2);
  return chunk;
}

inline Chunk data_chunk(const std::vector<std::int16_t>& samples) {
  Chunk chunk{"data", {}, {}};
  for (std::int16_t s : samples) put_le(chunk.bytes, static_cast<std::uint16_t>(s), 2);
  return chunk;
}

// "RIFF", the size, "WAVE", then the chunks (odd sizes padded, as the format wants).
inline std::vector<std::uint8_t> riff(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> body{'W', 'A', 'V', 'E'};
  for (const Chunk& chunk : chunks) {
    body.insert(body.end(), chunk.id.begin(), chunk.id.end());
    put_le(body, chunk.declared.value_or(static_cast<std::uint32_t>(chunk.bytes.size())), 4);
    body.insert(body.end(), chunk.bytes.begin(), chunk.bytes.end());
    if (chunk.bytes.size() % 2) body.push_back(0);
  }
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A plain mono 16-bit PCM file: the "fmt " chunk, then the samples.
inline std::vector<std::uint8_t> pcm16_wav(std::uint32_t rate,
                                           const std::vector<std::int16_t>& samples) {
  return riff({fmt_chunk(1, 1, rate, 16), data_chunk(samples)});
}

}  // namespace orlune::test
