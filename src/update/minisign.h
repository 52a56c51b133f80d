#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

// A minisign public-key file: "Ed", the 8-byte key id and the Ed25519 key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: the algorithm ("ED": over the BLAKE2b-512 hash of the file,
// "Ed": the legacy form, over the file itself), the key id, the signature, and the trusted
// comment with its own signature over signature + comment.
struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignKey> parse_minisign_key(std::string_view file_text);
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> data);

// The whole check of a release: the manifest's public key and the release's signature are
// each base64 of the text of its minisign file.
Status verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data);

}  // namespace orlune::update
