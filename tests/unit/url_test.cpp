/*
 * Checks normalize_url against a table of inputs and exact outputs, where std::nullopt means the
 * text is refused, and then checks that normalizing a result again changes nothing. The table sets
 * the custom orlune scheme beside http, https and file, which follow stricter rules of their own.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

TEST(NormalizeUrl, SerialisesTheWayBrowsersDo) {
  // For http the host is decoded and lowercased, port 80 is dropped, and an apostrophe in the
  // query becomes %27; orlune keeps host case, the apostrophe and port 80, though 0080 loses its
  // zeros. In /a/./b/../c/%2E%2e/d the encoded dots count as "..", so b and c both vanish and /a/d
  // remains. [1:0:0:2::3:0] has two equally long zero runs, and the first is the one shortened.
  // The letter c is written \x63 because a plain c would extend the hex escape before it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"orlune://auth?token=abc%2B1%20x", "orlune://auth?token=abc%2B1%20x"},
      {"orlune://auth?token=a b", "orlune://auth?token=a%20b"},
      {"orlune://auth?token=\xE1\xBB\x87", "orlune://auth?token=%E1%BB%87"},
      {"orlune://auth?q=\"<'>`", "orlune://auth?q=%22%3C'%3E`"},
      {"orlune://auth?q=\x01\x7F", "orlune://auth?q=%01%7F"},
      {"  orlune://au\tth?x=1\n ", "orlune://auth?x=1"},
      {"ORLUNE://Auth/Path", "orlune://Auth/Path"},  // an opaque host keeps its case
      {"orlune://auth", "orlune://auth"},
      {"orlune://auth/", "orlune://auth/"},
      {"orlune://", "orlune://"},
      {"orlune:///x", "orlune:///x"},
      {"orlune:auth?token=x", "orlune:auth?token=x"},
      {"orlune:a b ?x", "orlune:a b%20?x"},
      {"orlune:/x", "orlune:/x"},
      {"orlune:/.//x", "orlune:/.//x"},
      {"orlune://h/a/./b/../c/%2E%2e/d", "orlune://h/a/d"},
      {"orlune://h/a b/\xC3\xA9{}^", "orlune://h/a%20b/%C3%A9%7B%7D%5E"},
      {"orlune://h/a\\b", "orlune://h/a\\b"},
      {"orlune://h\xC3\xA9/", "orlune://h%C3%A9/"},
      {"orlune://u:p w@h:0080/", "orlune://u:p%20w@h:80/"},
      {"orlune://a@b@h", "orlune://a%40b@h"},
      {"orlune://[0:0::1]:8/", "orlune://[::1]:8/"},
      {"orlune://[1:0:0:2::3:0]", "orlune://[1::2:0:0:3:0]"},
      {"orlune://[::ffff:1.2.3.4]", "orlune://[::ffff:102:304]"},
      {"orlune://h#a b`", "orlune://h#a%20b%60"},
      {"orlune://h?a#b?c#d", "orlune://h?a#b?c#d"},
      {"HTTP://Ex%41mple.COM:80/a b?c'd", "http://example.com/a%20b?c%27d"},
      {"https:\\\\h\\a\\..\\b", "https://h/b"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://h?x", "http://h/?x"},
      {"file:///tmp/a", "file:///tmp/a"},
      {"file://localhost/tmp", "file:///tmp"},
      {"file:c|/x", "file:///c:/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // Not URLs.
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
      {"1orlune://x", std::nullopt},
      {"orlune://ho st/", std::nullopt},
      {"orlune://h<x>/", std::nullopt},
      {"orlune://h:99999/", std::nullopt},
      {"orlune://h:8x/", std::nullopt},
      {"orlune://:80/", std::nullopt},
      {"orlune://user@/x", std::nullopt},
      {"orlune://[::1/", std::nullopt},
      {"orlune://[1::2::3]/", std::nullopt},
      {"orlune://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"orlune://[::1.2.3.256]/", std::nullopt},
      {"http:///", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://h%00/", std::nullopt},
      {"http://b\xC3\xBC\x63her.example/", std::nullopt},  // international names refused
      {"orlune://auth?token=\xFF", std::nullopt},          // not UTF-8
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_url(text), expected) << text;
}

TEST(NormalizeUrl, IsStableOnItsOwnOutput) {
  for (const char* text : {"orlune://h/a b?c d#e f", "orlune:/.//x", "ORLUNE:x y?\xC3\xA9",
                           "http://[::ffff:1.2.3.4]:080/%2e/x?'"}) {
    auto once = normalize_url(text);
    // Stops before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(once) << text;
    EXPECT_EQ(normalize_url(*once), once) << text;
  }
}

}  // namespace
}  // namespace orlune
