#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orlune {

// One separately allocated block of a ByteChunks: `size` bytes written out of `capacity`.
struct ByteChunk {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Bytes kept as a list of fixed blocks: appending never moves what is already stored, so a
// writer on a real-time thread never pays for a copy of everything before it, and a reader
// sends the blocks in order from where they lie.
struct ByteChunks {
  std::vector<ByteChunk> chunks;

  ByteChunks() = default;
  // One block holding a copy of `bytes`; for callers that already have them in one piece.
  ByteChunks(const std::vector<std::uint8_t>& bytes);  // NOLINT(google-explicit-constructor)

  std::size_t size() const;
  std::vector<std::span<const std::uint8_t>> pieces() const;
  std::vector<std::uint8_t> joined() const;
};

// A block of `capacity` bytes, none written; an empty block (no data) when memory is short.
ByteChunk new_chunk(std::size_t capacity) noexcept;

}  // namespace orlune
