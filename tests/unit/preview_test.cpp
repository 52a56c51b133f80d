#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dictation.h"

namespace orlune::app {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Preview, KeepsFortyScalarValuesThenAnEllipsis) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"", ""},
      {"xin chào", "xin chào"},
      {repeat("a", 40), repeat("a", 40)},
      {repeat("a", 41), repeat("a", 40) + "…"},
      // Precomposed Vietnamese letters take two or three bytes each but count once.
      {repeat("ệ", 45), repeat("ệ", 40) + "…"},
      {repeat("ư", 40), repeat("ư", 40)},
      // Four-byte scalar values, and a combining mark that counts on its own.
      {repeat("😀", 41), repeat("😀", 40) + "…"},
      {repeat("e\u0301", 21), repeat("e\u0301", 20) + "…"},
      // Line breaks are kept as they are.
      {"dòng một\ndòng hai", "dòng một\ndòng hai"},
      {repeat("ab\n", 14), repeat("ab\n", 13) + "a…"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orlune::app
