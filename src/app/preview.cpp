#include <cstddef>
#include <string>
#include <string_view>

#include "app/dictation.h"

namespace orlune::app {

namespace {
constexpr std::size_t kPreviewLength = 40;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xc0u) == 0x80u;
}
}  // namespace

std::string preview(std::string_view text) {
  // Scalar values are counted by their UTF-8 lead bytes; the cut never splits a sequence.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == kPreviewLength) return std::string(text.substr(0, i)) + "\u2026";
    ++seen;
  }
  return std::string(text);
}

}  // namespace orlune::app
