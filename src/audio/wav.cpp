#include "audio/wav.h"

#include "audio/samples.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace orlune::audio {

namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header with both size fields left at 0 until the file is finished.
void write_header(std::uint8_t* h, std::uint32_t sample_rate) {
  std::memcpy(h + 0, "RIFF", 4);
  put_u32(h + 4, 0);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // integer PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, sample_rate);
  put_u32(h + 28, sample_rate * 2u);  // bytes per second; wraps only for absurd rates
  put_u16(h + 32, 2);                 // block align
  put_u16(h + 34, 16);                // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, 0);
}

void finish(std::uint8_t* h, std::uint32_t data_bytes) {
  put_u32(h + 4, 36 + data_bytes);
  put_u32(h + 40, data_bytes);
}

constexpr std::size_t kMaxFrames = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;

void put_pcm16(std::uint8_t* at, std::int16_t sample) {
  auto value = static_cast<std::uint16_t>(sample);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(at, &value, 2);  // little-endian
}

// The block the next sample goes to, a new one when the last is full; null without memory.
ByteChunk* room(WavWriter& w) noexcept {
  ByteChunk* last = w.bytes.chunks.empty() ? nullptr : &w.bytes.chunks.back();
  if (last && last->data && last->size < last->capacity) return last;
  ByteChunk chunk = new_chunk(w.chunk_bytes);
  if (!chunk.data) return nullptr;
  try {
    w.bytes.chunks.push_back(std::move(chunk));  // moves only the short list of owners
  } catch (...) {
    return nullptr;
  }
  return &w.bytes.chunks.back();
}

template <typename T>
void append(WavWriter& w, std::span<const T> input) noexcept {
  const std::size_t step = w.channels;
  std::size_t i = (step - w.phase) % step;  // the first sample of the next frame
  w.phase = (w.phase + input.size()) % step;
  while (i < input.size()) {
    if (w.data_bytes / 2 >= kMaxFrames) {
      w.too_long = true;
      return;
    }
    ByteChunk* chunk = room(w);
    if (!chunk) return;
    std::uint8_t* out = chunk->data.get() + chunk->size;
    const std::size_t free_samples =
        std::min((chunk->capacity - chunk->size) / 2, kMaxFrames - w.data_bytes / 2);
    std::size_t written = 0;
    for (; written < free_samples && i < input.size(); ++written, i += step)
      put_pcm16(out + 2 * written, pcm16_from_f32(sample_to_f32(input[i])));
    chunk->size += 2 * written;
    w.data_bytes += 2 * written;
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_wav_mono16(std::span<const float> interleaved,
                                                    std::uint16_t channels,
                                                    std::uint32_t sample_rate) {
  const std::size_t step = channels == 0 ? 1 : channels;
  const std::size_t frames = (interleaved.size() + step - 1) / step;
  if (frames > (std::numeric_limits<std::uint32_t>::max() - 36) / 2)
    return std::unexpected("recording too long for a WAV file");

  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(kWavHeaderSize + 2 * frames);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while encoding the recording");
  }
  std::uint8_t* out = bytes.data();
  write_header(out, sample_rate);
  const float* in = interleaved.data();
  std::uint8_t* data = out + kWavHeaderSize;
  for (std::size_t i = 0; i < frames; ++i) put_pcm16(data + 2 * i, pcm16_from_f32(in[i * step]));
  finish(out, static_cast<std::uint32_t>(2 * frames));
  return bytes;
}

std::array<std::uint8_t, kWavHeaderSize> wav_header_mono16(std::uint32_t sample_rate,
                                                           std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderSize> header{};
  write_header(header.data(), sample_rate);
  finish(header.data(), data_bytes);
  return header;
}

WavWriter start_wav_mono16(std::uint16_t channels, std::uint32_t sample_rate,
                           std::size_t chunk_bytes) {
  WavWriter w;
  w.channels = channels == 0 ? 1 : channels;
  w.sample_rate = sample_rate;
  w.chunk_bytes = std::max(chunk_bytes + chunk_bytes % 2, kWavHeaderSize + 2);
  // Owners of about an hour and a half of 48 kHz blocks, so the list rarely grows while
  // capturing; its growth would move only these owners anyway.
  w.bytes.chunks.reserve(512);
  // The first block starts with the header's room. Without memory now, the first sample
  // tries again (and the header then gets a block of its own at finish).
  if (ByteChunk first = new_chunk(w.chunk_bytes); first.data) {
    first.size = kWavHeaderSize;
    w.bytes.chunks.push_back(std::move(first));
    w.header_room = true;
  }
  return w;
}

void append_wav_samples(WavWriter& writer, std::span<const float> interleaved) noexcept {
  append(writer, interleaved);
}

void append_wav_samples(WavWriter& writer, std::span<const std::int16_t> interleaved) noexcept {
  append(writer, interleaved);
}

void append_wav_samples(WavWriter& writer, std::span<const std::uint16_t> interleaved) noexcept {
  append(writer, interleaved);
}

Result<ByteChunks> finish_wav(WavWriter&& writer) {
  if (writer.too_long) return std::unexpected("recording too long for a WAV file");
  auto& chunks = writer.bytes.chunks;
  if (!writer.header_room) {
    // The first block could not be had at the start: the header gets one of its own.
    ByteChunk header = new_chunk(kWavHeaderSize);
    if (!header.data) return std::unexpected("out of memory while encoding the recording");
    header.size = kWavHeaderSize;
    try {
      chunks.insert(chunks.begin(), std::move(header));
    } catch (const std::bad_alloc&) {
      return std::unexpected("out of memory while encoding the recording");
    }
  }
  std::uint8_t* h = chunks.front().data.get();
  write_header(h, writer.sample_rate);
  finish(h, static_cast<std::uint32_t>(writer.data_bytes));
  return std::move(writer.bytes);
}

double wav_seconds(const ByteChunks& wav) {
  // The header is always whole in the first piece: finish_wav puts it in a block of its own
  // when the first block had no room.
  const auto pieces = wav.pieces();
  if (pieces.empty() || pieces.front().size() < kWavHeaderSize) return 0;
  const std::uint8_t* h = pieces.front().data();
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return 0;
  std::uint32_t rate = 0;
  for (int i = 3; i >= 0; --i) rate = rate << 8 | h[24 + i];
  if (rate == 0) return 0;
  return static_cast<double>((wav.size() - kWavHeaderSize) / 2) / rate;
}

}  // namespace orlune::audio
