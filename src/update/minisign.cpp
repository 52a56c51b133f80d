/*
 * Checks that a block of bytes carries a valid minisign signature for a given public key.
 * verify_release is the full path: it takes an outer base64 layer off the key and the signature,
 * parses the text inside into a MinisignKey and a MinisignSignature, and hands both to
 * verify_minisign with the data. The parsers judge only the form of a file; the signatures
 * themselves are checked in verify_minisign. The first failure ends the work and comes back as an
 * error text, and no state is kept between calls.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace orlune::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end is part of the prefix. What follows is the comment exactly as it was
// signed, so a space left in front of it would make the second check in verify_minisign fail.
constexpr std::string_view kTrusted = "trusted comment: ";

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  // Four characters give at most three bytes, and the extra three cover an incomplete last group.
  // A 56-character key line gets 45 bytes of room and uses 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium can report success after stopping early at a
  // foreign character. Comparing that pointer with the end of the text turns such leftovers into
  // an error, while the listed whitespace is skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64 in " + std::string(what));
  out.resize(length);
  return out;
}

// The file's lines without their line ends; blank lines at the end are dropped. Every
// carriage return before a line end goes, as minisign itself reads its files: a trusted comment
// never ends in one, so it verifies here exactly when it verifies there.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so its owner must outlive them. "a\r\nb\n\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(
        "invalid minisign public key: expected an untrusted comment line and a key line");
  auto bytes = decode_base64(lines[1], "the minisign public key");
  if (!bytes) return std::unexpected(bytes.error());
  // Two algorithm bytes, eight of key id and 32 of key make 42. The size is tested first, which
  // keeps the indexing here and the copies below inside the buffer.
  if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("invalid minisign public key: not an Ed25519 key");
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(
        "invalid minisign signature: expected an untrusted comment, the signature, a trusted "
        "comment and its signature");
  auto bytes = decode_base64(lines[1], "the minisign signature");
  if (!bytes) return std::unexpected(bytes.error());
  // The layout is 2 + 8 + 64 = 74 bytes. The second letter later decides whether the hash or the
  // data itself is verified.
  if (bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd'))
    return std::unexpected("invalid minisign signature: unsupported signature algorithm");
  auto global = decode_base64(lines[3], "the minisign trusted comment signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64)
    return std::unexpected(
        "invalid minisign signature: the trusted comment signature has the wrong length");
  MinisignSignature sig;
  sig.prehashed = (*bytes)[1] == 'D';
  std::copy_n(bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                       std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  // The ids only tell which key was meant and prove nothing; comparing them first gives a clearer
  // error than a failed signature would.
  if (key.key_id != sig.key_id)
    return std::unexpected("the signature was made with another key than the updater's public key");
  bool valid = false;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // The full 64-byte hash is the signed message in this form, so a shorter output would never
    // match.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                        key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                        key.key.data()) == 0;
  }
  if (!valid) return std::unexpected("the signature does not match the downloaded update");
  // The second signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature. A 20-character comment makes an 84-byte message.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the signature's trusted comment does not match its signature");
  return {};
}

Status verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data) {
  auto key_file = decode_base64(public_key_base64, "the updater's public key");
  if (!key_file) return std::unexpected(key_file.error());
  // This view borrows the bytes of key_file; the parser copies what it needs into the key.
  std::string_view key_text(reinterpret_cast<const char*>(key_file->data()), key_file->size());
  if (!is_valid_utf8(key_text))
    return std::unexpected("the updater's public key could not be decoded as UTF-8 text");
  auto key = parse_minisign_key(key_text);
  if (!key) return std::unexpected(key.error());

  auto sig_file = decode_base64(signature_base64, "the release signature");
  if (!sig_file) return std::unexpected(sig_file.error());
  std::string_view sig_text(reinterpret_cast<const char*>(sig_file->data()), sig_file->size());
  if (!is_valid_utf8(sig_text))
    return std::unexpected(
        "The signature could not be decoded as text: it must be the content of the minisign "
        "signature file (.minisig), base64-encoded as a string.");
  auto sig = parse_minisign_signature(sig_text);
  if (!sig) return std::unexpected(sig.error());
  return verify_minisign(*key, *sig, data);
}

}  // namespace orlune::update
