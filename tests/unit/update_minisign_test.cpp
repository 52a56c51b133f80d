/*
 * Signs a small file with freshly made keys and checks which combinations of key, signature and
 * data verify_release accepts, and with what error it refuses the others. The fixture prepares the
 * keys, the file and both signature forms before each test. One test passes keys and signatures to
 * verify_release as base64 of the whole file text; the other gives the plain text straight to the
 * parsers.
 */
#include <gtest/gtest.h>

#include "support/update_fixtures.h"
#include "update/minisign.h"

namespace orlune::update {
namespace {

using test::base64;

// The span is a view without a copy, so the string must outlive it; a temporary string would leave
// it dangling after the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two throwaway key pairs and a file signed by the first, in both signature forms.
class MinisignTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path / "a");
    std::filesystem::create_directories(dir.path / "b");
    keys = test::make_minisign_keys(dir.path / "a");
    other = test::make_minisign_keys(dir.path / "b");
    file = dir.path / "release.tar.gz";
    // The file must hold exactly the bytes of data before anything is signed: signatures are made
    // from the file but verified against data.
    test::write_bytes(file, std::vector<std::uint8_t>(data.begin(), data.end()));
    public_key = base64(test::read_text(keys.public_key));
    other_key = base64(test::read_text(other.public_key));
    prehashed = test::minisign_sign(keys, file);
    legacy = test::minisign_sign(keys, file, true);
  }
  test::TempDir dir;
  test::MinisignKeys keys, other;
  std::filesystem::path file;
  // The explicit length of 24 (13 + 1 + 10) keeps the part after the NUL; without it the string
  // would end after "release bytes".
  std::string data = std::string("release bytes\0with a NUL", 24);
  // Both keys are stored already in base64, but the signatures stay plain text so that tests can
  // edit them before encoding.
  std::string public_key, other_key, prehashed, legacy;
};

TEST_F(MinisignTest, Verification) {
  std::string tampered = data;
  // Flips one bit, turning "release" into "reldase", with the length unchanged.
  tampered[3] ^= 1;
  std::string other_sig = test::minisign_sign(other, file);
  // The trusted comment changed after signing: the signature of the file still matches.
  std::string recommented = prehashed;
  // Both the removed and the inserted text are six characters, so the length stays the same. If
  // the comment were not found, replace would throw std::out_of_range.
  recommented.replace(recommented.find("orlune test release"), 6, "evil! ");
  // Several carriage returns before each line end, which minisign reads as one line end.
  std::string carriage_returns;
  for (char c : prehashed)
    carriage_returns += c == '\n' ? std::string("\r\r\n") : std::string(1, c);

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    // Otherwise a part of the expected message, which tells apart the stage that refused: base64,
    // text decoding, file format, key, data or trusted comment.
    const char* error;  // nullptr: verified
  };
  const Case cases[] = {
      {"prehashed", public_key, base64(prehashed), data, nullptr},
      {"legacy", public_key, base64(legacy), data, nullptr},
      {"tampered data", public_key, base64(prehashed), tampered, "does not match"},
      {"tampered data, legacy", public_key, base64(legacy), tampered, "does not match"},
      {"empty data", public_key, base64(prehashed), "", "does not match"},
      {"another key's signature", public_key, base64(other_sig), data, "another key"},
      {"the updater trusts another key", other_key, base64(prehashed), data, "another key"},
      {"carriage returns before the line ends", public_key, base64(carriage_returns), data,
       nullptr},
      {"changed trusted comment", public_key, base64(recommented), data, "trusted comment"},
      {"signature not base64", public_key, "not base64!", data, "invalid base64"},
      {"signature not UTF-8", public_key, base64("\xff\xfe\x80"), data, "could not be decoded"},
      {"signature not a minisign file", public_key, base64("hello"), data, "invalid minisign"},
      {"key not base64", "@@@", base64(prehashed), data, "invalid base64"},
      {"key not a minisign key", base64("untrusted comment: x\nAAAA\n"), base64(prehashed), data,
       "invalid minisign public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_release(c.key, c.signature, bytes_of(c.data));
    if (!c.error) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      // Must be fatal, since error() may not be read from a successful result. It also ends the
      // test at this case, while the EXPECT checks let the remaining cases run.
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
  }
}

TEST_F(MinisignTest, ParsesTheFiles) {
  auto sig = parse_minisign_signature(prehashed);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->trusted_comment, "orlune test release");
  auto old = parse_minisign_signature(legacy);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->prehashed);
  auto key = parse_minisign_key(test::read_text(keys.public_key));
  ASSERT_TRUE(key);
  // The id is what pairs a signature with its key.
  EXPECT_EQ(key->key_id, sig->key_id);
  // Windows line ends in a hand-copied file are read the same.
  std::string crlf;
  for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_minisign_signature(crlf));
  // A missing trusted comment line is refused, not skipped.
  std::string two_lines = prehashed.substr(0, prehashed.find("trusted comment:"));
  EXPECT_FALSE(parse_minisign_signature(two_lines));
}

}  // namespace
}  // namespace orlune::update
