#include "audio/wav.h"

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
  for (std::size_t i = 0; i < frames; ++i) {
    auto value = static_cast<std::uint16_t>(pcm16_from_f32(in[i * step]));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::memcpy(data + 2 * i, &value, 2);  // little-endian
  }
  finish(out, static_cast<std::uint32_t>(2 * frames));
  return bytes;
}

}  // namespace orlune::audio
