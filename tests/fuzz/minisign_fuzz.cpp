// minisign key and signature files, as the release and the build's key give them.
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "update/minisign.h"

using orlune::fuzz::check;
namespace update = orlune::update;

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string key_file(const update::MinisignKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  append(bytes, key.key_id);
  append(bytes, key.key);
  return "untrusted comment: minisign public key\n" + base64(bytes) + "\n";
}

std::string signature_file(const update::MinisignSignature& sig) {
  std::vector<std::uint8_t> bytes{'E', static_cast<std::uint8_t>(sig.prehashed ? 'D' : 'd')};
  append(bytes, sig.key_id);
  append(bytes, sig.signature);
  std::vector<std::uint8_t> global(sig.global_signature.begin(), sig.global_signature.end());
  return "untrusted comment: signature\n" + base64(bytes) +
         "\ntrusted comment: " + sig.trusted_comment + "\n" + base64(global) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A NUL (never in a minisign file) splits a key file from a signature file; without one
  // both parsers read the whole input.
  auto text = orlune::fuzz::as_text(data, size);
  auto nul = text.find('\0');
  auto key_text = text.substr(0, nul);
  auto sig_text = nul == std::string_view::npos ? text : text.substr(nul + 1);

  auto key = update::parse_minisign_key(key_text);
  if (key) {
    auto again = update::parse_minisign_key(key_file(*key));
    check(again && again->key_id == key->key_id && again->key == key->key,
          "a key written again reads the same");
  }

  auto sig = update::parse_minisign_signature(sig_text);
  if (sig) {
    check(sig->trusted_comment.find('\n') == std::string::npos, "a trusted comment is one line");
    auto again = update::parse_minisign_signature(signature_file(*sig));
    check(again && again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
              again->signature == sig->signature &&
              again->trusted_comment == sig->trusted_comment &&
              again->global_signature == sig->global_signature,
          "a signature written again reads the same");
  }

  // Made-up files never verify: nobody here holds the secret key of what they name.
  if (key && sig)
    check(!update::verify_minisign(*key, *sig, {data, size}).has_value(),
          "a made-up signature does not verify");
  return 0;
}
