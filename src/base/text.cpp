/*
 * Decodes UTF-8 and percent escapes, escapes bytes for URLs, and tests texts for blanks, control
 * bytes and validity. The UTF-8 functions share one step: sequence_at examines the front of the
 * remaining text, and the caller moves on by the length it returns or, for broken input, stops or
 * skips the prefix. The percent encoder decides byte by byte, so a multi-byte character becomes
 * several escapes.
 */
#include "base/text.h"

#include <cstdint>

namespace orlune {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s` (0 when it does not start with
// one), and the code point it encodes. Follows the well-formed byte table of Unicode
// (no overlongs, no surrogates, nothing above U+10FFFF); `prefix` receives how many bytes
// belong to the longest valid prefix when the sequence is broken.
std::size_t sequence_at(std::string_view s, char32_t& code_point, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty; the loops of the callers see to
  // that.
  const std::uint8_t lead = byte(0);
  prefix = 1;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t need;
  // Only the second byte can have narrower limits: E0 80 would begin an overlong form, ED A0 a
  // surrogate, F4 90 a value above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size() || byte(i) < low || byte(i) > high) {
      // For E2 82 41 the third byte fails at i = 2, so the prefix is 2 and the 'A' is left to be
      // read on its own.
      prefix = i;
      return 0;
    }
    // E2 82 AC builds up 0x2, 0x82, then 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code_point;
    std::size_t prefix;
    if (auto length = sequence_at(bytes, code_point, prefix)) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    } else {
      out.append(kReplacement);
      // The prefix is at least 1, so the loop moves forward on broken input too.
      bytes.remove_prefix(prefix);
    }
  }
  return out;
}

std::size_t utf8_prefix_size(std::string_view text, std::size_t count) {
  std::size_t size = 0;
  for (; count > 0 && size < text.size(); --count) {
    char32_t code_point;
    std::size_t prefix;
    auto length = sequence_at(text.substr(size), code_point, prefix);
    size += length != 0 ? length : prefix;
  }
  return size;
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    char32_t code_point;
    std::size_t prefix;
    auto length = sequence_at(text, code_point, prefix);
    // The length is tested first because a broken sequence leaves no usable code point.
    if (length == 0 || !is_white_space(code_point)) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    char32_t code_point;
    std::size_t prefix;
    auto length = sequence_at(text, code_point, prefix);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Decodes `text`; a malformed escape is kept as written, or ends the decoding when `strict`.
std::optional<std::string> decode_percent(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%4" at the end is malformed. The output is not scanned again, so
    // "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (text[i] == '%' && strict) {
      return std::nullopt;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // Only the strict mode returns nullopt, so the dereference has a value.
  return *decode_percent(text, false);
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  return decode_percent(text, true);
}

namespace {

// The sets build on one another, so a byte added to Query also reaches SpecialQuery, Path and
// Userinfo. "%" is in none of them: an escape already in the text passes unchanged.
bool needs_encoding(unsigned char c, PercentEncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return needs_encoding(c, PercentEncodeSet::Query) || c == '\'';
    case PercentEncodeSet::Path:
      return needs_encoding(c, PercentEncodeSet::Query) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      return needs_encoding(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only by a value outside the enumeration.
  return true;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!needs_encoding(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  // The unsigned type keeps the index within 0 to 15: 0xE9 becomes "%E9".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

std::string percent_encode(std::string_view bytes, PercentEncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and count as controls.
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace orlune
