/*
 * Makes random and hashed text: kernel random bytes become hex or a code from a small alphabet,
 * and SHA-256 digests go through the same hex helper. A failure of the random source is passed up
 * as an error, so no text is built from a partly filled buffer.
 */
#include "core/random_text.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace orlune::service {

namespace {

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may deliver fewer bytes than asked, so each round asks for the rest; a signal
    // before any byte arrived just repeats the call.
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random numbers: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: 0xA7 becomes "a7".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace

Result<std::string> random_hex(std::size_t bytes) {
  auto random = random_bytes(bytes);
  if (!random) return std::unexpected(random.error());
  return hex(random->data(), random->size());
}

Result<std::string> random_code(std::size_t length) {
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  auto random = random_bytes(length * 2);
  if (!random) return std::unexpected(random.error());
  std::string code;
  for (std::size_t i = 0; i < length; ++i) {
    // Two bytes per character keep the modulo bias far below anything that matters here.
    const unsigned value = (*random)[2 * i] << 8 | (*random)[2 * i + 1];
    // The alphabet has 31 characters. Bytes 0x01 0x02 give 258, and 258 % 31 = 10 picks 'C'.
    code.push_back(kAlphabet[value % kAlphabet.size()]);
  }
  return code;
}

std::string sha256_hex(std::string_view text) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

}  // namespace orlune::service
