#include <gtest/gtest.h>

#include <string>

#include "api/http.h"
#include "base/text.h"

namespace orlune::api {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Tiếng Việt €𝄞", "Tiếng Việt €𝄞"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"a\xE2\x82"
       "z",
       "a\uFFFDz"},                            // truncated three-byte sequence: one U+FFFD
      {"\xE2\x82", "\uFFFD"},                  // ... also at the end
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},  // stray continuation bytes
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8PrefixSize, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t size;
  };
  const Case cases[] = {
      {"", 3, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 5, 3},
      {"ệệ", 1, 3},
      {"😀a", 1, 4},
      {"e\u0301x", 2, 3},  // a combining mark is a character of its own
      // A broken sequence is one character, whatever its length.
      {"a\xE2\x82z", 2, 3},
      {"\x80\x80x", 2, 2},
      {"\xF0\x9F\x98", 1, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_prefix_size(c.text, c.count), c.size) << c.text << " " << c.count;
}

TEST(IsBlank, OnlyUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u00A0\u1680\u2003\u2028\u2029\u202F\u205F\u3000\u0085", true},
      {"  word ", false},
      {"\u200B", false},  // zero width space is not White_Space
      {"\u180E", false},  // nor is the Mongolian vowel separator any more
      {" \xFF ", false},
      {" .", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

TEST(JoinUrl, ExactlyOneSlashBetweenBaseAndPath) {
  struct Case {
    std::string base, path, url;
  };
  const Case cases[] = {
      {"https://api.example", "/v1/account", "https://api.example/v1/account"},
      {"https://api.example/", "/v1/account", "https://api.example/v1/account"},
      {"https://api.example///", "///v1/account", "https://api.example/v1/account"},
      {"https://api.example", "v1/account", "https://api.example/v1/account"},
      {"https://h/base/", "/v1/billing/payment/7?x=/y", "https://h/base/v1/billing/payment/7?x=/y"},
      {"", "/v1/account", "/v1/account"},
      {"https://h", "", "https://h/"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.url);
}

}  // namespace
}  // namespace orlune::api
