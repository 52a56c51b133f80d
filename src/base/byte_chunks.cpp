#include "base/byte_chunks.h"

#include <algorithm>
#include <new>

namespace orlune {

ByteChunks::ByteChunks(const std::vector<std::uint8_t>& bytes) {
  ByteChunk chunk = new_chunk(bytes.size());
  if (!chunk.data && !bytes.empty()) throw std::bad_alloc();
  std::ranges::copy(bytes, chunk.data.get());
  chunk.size = bytes.size();
  chunks.push_back(std::move(chunk));
}

std::size_t ByteChunks::size() const {
  std::size_t total = 0;
  for (const ByteChunk& chunk : chunks) total += chunk.size;
  return total;
}

std::vector<std::span<const std::uint8_t>> ByteChunks::pieces() const {
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(chunks.size());
  for (const ByteChunk& chunk : chunks)
    if (chunk.size != 0) out.emplace_back(chunk.data.get(), chunk.size);
  return out;
}

std::vector<std::uint8_t> ByteChunks::joined() const {
  std::vector<std::uint8_t> out;
  out.reserve(size());
  for (auto piece : pieces()) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

ByteChunk new_chunk(std::size_t capacity) noexcept {
  // Left uninitialised: every byte is written before it is read, and clearing a large block
  // would cost the real-time writer as much as the copy this layout avoids.
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[capacity]);
  if (!data) return {};
  return ByteChunk{std::move(data), 0, capacity};
}

}  // namespace orlune
