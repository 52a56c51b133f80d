#include <cstddef>
#include <string>
#include <string_view>

#include "app/dictation.h"
#include "base/text.h"

namespace orlune::app {

namespace {
constexpr std::size_t kPreviewLength = 40;  // characters, not bytes
}  // namespace

std::string preview(std::string_view text) {
  // The cut falls between characters, never inside a UTF-8 sequence.
  const std::size_t cut = utf8_prefix_size(text, kPreviewLength);
  if (cut == text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace orlune::app
