#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// `bytes` as UTF-8, each invalid sequence (its longest valid prefix) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// How many bytes the first `count` characters of `text` take (all of them when it has fewer).
// A broken sequence counts as one character, as decode_utf8_lossy writes one U+FFFD for it.
std::size_t utf8_prefix_size(std::string_view text, std::size_t count);

// True when every character is Unicode White_Space (also for the empty text). Bytes that are
// not valid UTF-8 count as characters that are not white space.
bool is_blank(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Percent-decoding byte by byte. The lenient form keeps a malformed escape as written (as
// browsers read query values); the strict form rejects the whole text instead.
std::string percent_decode(std::string_view text);
std::optional<std::string> percent_decode_strict(std::string_view text);

// The percent-encode sets of the URL standard: which bytes a URL parser escapes in each part.
// Bytes below 0x20 and above 0x7E are escaped in every set.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
void append_percent_encoded(std::string& out, unsigned char byte, PercentEncodeSet set);
std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// The value of a hexadecimal digit, or -1.
int hex_value(char c);

// True when `text` has a byte below 0x20 or the byte 0x7F: never put such a text in a header.
bool has_control_byte(std::string_view text);

}  // namespace orlune
