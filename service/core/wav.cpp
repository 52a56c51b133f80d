/*
 * Parses a WAV file held in memory into mono 16-bit samples. `read_wav` walks the chunks in file
 * order, checks each declared size against the bytes left, hands the format chunk to `read_format`
 * and returns as soon as it has decoded the data chunk, so anything after that is not looked at.
 * The byte helpers do no bounds checks; their callers must have checked the length first.
 */
#include "core/wav.h"

#include <optional>
#include <string_view>

namespace orlune::service {

namespace {

// Rates outside this range are not recordings a microphone makes.
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 384000;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Little-endian: bytes 0x80 0xBB read as 0xBB80, which is 48000.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened before the shift, because a byte shifted by 24 as a signed int could reach
// the sign bit.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool id_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) {
  for (std::size_t i = 0; i < 4; ++i)
    if (b[at + i] != static_cast<std::uint8_t>(id[i])) return false;
  return true;
}

// The fields stand in the order of the chunk's first 16 bytes, and `read_format` fills them by
// position, so reordering them would mix up the values.
struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

Result<Format> read_format(std::span<const std::uint8_t> chunk) {
  if (chunk.size() < 16) return std::unexpected("WAV \"fmt \" chunk is too short");
  Format f{u16_at(chunk, 0), u16_at(chunk, 2),  u32_at(chunk, 4),
           u32_at(chunk, 8), u16_at(chunk, 12), u16_at(chunk, 14)};
  if (f.tag == kFormatExtensible) {
    // The sub-format GUID starts with the plain format tag.
    if (chunk.size() < 40 || u16_at(chunk, 24) != kFormatPcm)
      return std::unexpected("WAV is not integer PCM");
  } else if (f.tag != kFormatPcm) {
    return std::unexpected("WAV is not integer PCM");
  }
  if (f.channels != 1)
    return std::unexpected("WAV has " + std::to_string(f.channels) + " channels, expected mono");
  if (f.bits != 16)
    return std::unexpected("WAV has " + std::to_string(f.bits) + "-bit samples, expected 16-bit");
  if (f.rate < kMinRate || f.rate > kMaxRate)
    return std::unexpected("WAV sample rate " + std::to_string(f.rate) + " Hz is not supported");
  // One 16-bit channel takes 2 bytes per frame, so 48000 Hz must declare 96000 bytes per second.
  // The rate limit above keeps the doubling well inside 32 bits.
  if (f.block_align != 2 || f.byte_rate != f.rate * 2u)
    return std::unexpected("WAV format fields disagree");
  return f;
}

}  // namespace

Result<PcmAudio> read_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !id_is(bytes, 0, "RIFF") || !id_is(bytes, 8, "WAVE"))
    return std::unexpected("not a WAV file");
  // The RIFF size may overstate a file cut short; the data chunk check below catches that.
  std::optional<Format> format;
  std::size_t at = 12;
  // A chunk header is a 4-byte id and a 4-byte size; fewer than 8 bytes left over end the walk.
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = u32_at(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id_is(bytes, at, "data")) {
      if (!format) return std::unexpected("WAV \"data\" chunk comes before \"fmt \"");
      // Compared with the bytes left instead of adding `size` to the offset, so a huge declared
      // size cannot wrap around. The loop condition keeps the subtraction from going below zero.
      if (size > bytes.size() - body) return std::unexpected("WAV data is cut short");
      if (size % 2 != 0) return std::unexpected("WAV data ends inside a sample");
      PcmAudio audio;
      audio.sample_rate = format->rate;
      // A size of 0 passes and gives a recording without samples.
      audio.samples.resize(size / 2);
      for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = static_cast<std::int16_t>(u16_at(bytes, body + 2 * i));
      return audio;
    }
    if (size > bytes.size() - body) return std::unexpected("WAV chunk is cut short");
    if (id_is(bytes, at, "fmt ")) {
      if (format) return std::unexpected("WAV has two \"fmt \" chunks");
      auto read = read_format(bytes.subspan(body, size));
      if (!read) return std::unexpected(read.error());
      format = *read;
    }
    // A 5-byte chunk moves on by 6. If the final pad byte is absent, `at` lands just past the end
    // and the loop stops.
    at = body + size + (size & 1u);  // chunks are padded to an even length
  }
  return std::unexpected(format ? "WAV has no \"data\" chunk" : "WAV has no \"fmt \" chunk");
}

}  // namespace orlune::service
