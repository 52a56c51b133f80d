/*
 * Checks the manifest compiled into the program: its fixed values, the form of the updater's
 * public key, the hash of the injected script, and the rule of check_manifest that updater
 * endpoints use https. The key and hash tests work the values out again with libsodium instead of
 * comparing them with a second copy. Everything starts from app_manifest(), and the endpoint test
 * changes only a copy of it.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "page/manifest.h"

namespace orlune::page {
namespace {

// Decoded data is never longer than its base64 text, so a buffer of the input's size is enough and
// is cut to `size` afterwards. No characters are skipped, so even a newline makes the decoding
// fail, and a failure gives an empty string that the callers' checks then catch.
std::string decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(size);
  return out;
}

// The generated data carries what manifest/ says, in the program's types.
TEST(Manifest, CompiledInValues) {
  const Manifest& m = app_manifest();
  EXPECT_EQ(m.product_name, "Orlune");
  EXPECT_EQ(m.version, ORLUNE_VERSION);  // project()'s version, the only place it is written
  EXPECT_EQ(m.identifier, "app.orlune.desktop");
  EXPECT_EQ(m.package_name, "orlune");
  EXPECT_EQ(m.description,
            "Orlune desktop — record with a hotkey, transcribe via the Orlune API, paste into the "
            "focused field.");
  const WindowConfig& w = m.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Orlune");
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height, w.max_width}),
            std::vector<int>({460, 640, 380, 520, 0}));
  EXPECT_TRUE(w.centered && w.resizable && w.visible && w.decorations && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.transparent);
  EXPECT_EQ(
      std::vector<std::string_view>(m.icons.begin(), m.icons.end()),
      std::vector<std::string_view>({"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(m.deep_link_schemes.size(), 1u);
  EXPECT_EQ(m.deep_link_schemes[0], "orlune");
  EXPECT_NE(m.page.scheme, "orlune");  // the page protocol never takes the deep-link scheme
  EXPECT_EQ(m.updater.windows_install_mode, "passive");
  EXPECT_TRUE(m.page.csp.empty());
}

// The default key is a whole minisign public-key file, base64-encoded into 152 characters.
TEST(Manifest, UpdaterKeyIsAMinisignPublicKeyFile) {
  const Manifest& m = app_manifest();
  EXPECT_EQ(m.updater.pubkey.size(), 152u);
  std::string file = decode_base64(m.updater.pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  // The file's second line is base64 again, a layer inside the outer one: the 42 key bytes take 56
  // characters.
  std::string key_line = file.substr(line_end + 1);
  // The final newline has to go, because decode_base64 would reject it.
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  std::string key = decode_base64(key_line);
  ASSERT_EQ(key.size(), 2u + 8u + 32u);  // "Ed", key id, Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
  EXPECT_TRUE(check_manifest(m)) << "the built-in manifest must start";
}

// A content policy with a sha256 source admits only a script with exactly the hashed bytes, so the
// stored hash has to follow every change to the script.
TEST(Manifest, ShellScriptHashMatchesTheInjectedScript) {
  const Manifest& m = app_manifest();
  ASSERT_FALSE(m.shell_script.empty());
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(m.shell_script.data()),
                     m.shell_script.size());
  // The length macro counts the closing null: 32 hash bytes give 44 characters, so the array has
  // 45.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(m.page.shell_script_sha256, b64);
  EXPECT_EQ(m.page.shell_script_csp_source, "'sha256-" + std::string(b64) + "'");
}

TEST(Manifest, UpdaterEndpointsMustUseHttps) {
  struct Case {
    std::vector<std::string_view> endpoints;
    bool ok;
  };
  // An endpoint needs the https scheme, both slashes and something after them. An empty list
  // passes, and one bad entry fails the list even after a good one.
  const Case cases[] = {
      {{"https://download.example/latest/updater-{{target}}.json"}, true},
      {{"HTTPS://download.example/x.json"}, true},  // schemes are case-insensitive
      {{}, true},
      {{"http://download.example/x.json"}, false},
      {{"ftp://download.example/x.json"}, false},
      {{"download.example/x.json"}, false},
      {{"https:/download.example"}, false},
      {{"https://"}, false},
      {{""}, false},
      {{"https://a.example/x.json", "http://b.example/x.json"}, false},
  };
  for (const auto& c : cases) {
    Manifest m = app_manifest();
    m.updater.endpoints = c.endpoints;
    auto checked = check_manifest(m);
    // The last endpoint labels a failure; an empty list has no back() to read.
    EXPECT_EQ(checked.has_value(), c.ok) << (c.endpoints.empty() ? "" : c.endpoints.back());
    // error() may be read only when there is no value, so a check that passed unexpectedly must
    // not get to it.
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error(),
                "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

}  // namespace
}  // namespace orlune::page
