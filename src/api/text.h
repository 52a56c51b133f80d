#pragma once

#include <string>
#include <string_view>

namespace orlune::api {

// `bytes` as UTF-8, each invalid sequence (its longest valid prefix) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// True when every character is Unicode White_Space (also for the empty text). Bytes that are
// not valid UTF-8 count as characters that are not white space.
bool is_blank(std::string_view text);

// True when `text` has a byte below 0x20 or the byte 0x7F: never put such a text in a header.
bool has_control_byte(std::string_view text);

}  // namespace orlune::api
