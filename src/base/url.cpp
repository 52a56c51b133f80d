#include "base/url.h"

#include "base/text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orlune {

namespace {

// Links come from other programs: every step below bounds-checks and rejects rather than
// guesses, and the output never holds a byte outside printable ASCII.

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return hex_value(c) >= 0;
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Compares exactly, so the scheme must be in lower case by now. The pointer leads into the static
// table and needs no owner; null means the scheme is not special.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

// ---- hosts ----------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the piece after "::", empty while none was seen; a second "::" is refused because the
  // two gaps would be ambiguous.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives NUL past the end, so looking ahead needs no bounds check; end() tells that from a NUL in
  // the text.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto end = [&](std::size_t i) { return i >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end(p)) {
    // More text after the eighth piece would write past the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end(p) && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end(p)) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex; go back and read them as decimal.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (end(p) || !is_digit(at(p))) return std::nullopt;
        while (!end(p) && is_digit(at(p))) {
          auto digit = static_cast<unsigned>(at(p) - '0');
          // A leading zero is refused: "01" fails at its second digit.
          if (!ipv4_piece)
            ipv4_piece = digit;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + digit;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192.168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!end(p) && at(p) == ':') {
      ++p;
      if (end(p)) return std::nullopt;
    } else if (!end(p)) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end. "1::2" reads 1 into piece 0 and 2 into piece 2,
    // leaving compress at 2 and piece at 3; one swap exchanges pieces 7 and 2, with zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise with the longest run of two or more zero pieces compressed.
  std::optional<std::size_t> zeros_at;
  // Starting at 1 leaves a lone zero piece written out; the strict comparison below keeps the
  // first of two equal runs.
  std::size_t zeros_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > zeros_len) {
      zeros_at = i;
      zeros_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (zeros_at == i) {
      // The piece before has already written its colon, so one more completes "::"; only at the
      // start are both needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One dotted part of an IPv4 address: decimal, octal with a leading 0, hex with 0x. Values
// beyond 2^32 are clamped there, as every check after this rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    // "0x" alone leaves no digits and counts as 0.
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    // A lone "0" stays decimal; "010" is 8, and "08" fails because 8 is no octal digit.
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit = 0;
    if (radix == 16 && is_hex(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix)
      digit = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    value = value * radix + digit;
    // The clamp also keeps the next multiplication inside 64 bits, however many digits follow.
    if (value > (std::uint64_t{1} << 32)) value = std::uint64_t{1} << 32;
  }
  return value;
}

// Gives at least one part, even for an empty text, so callers can use back() directly;
// neighbouring separators give empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Tells whether a domain must be read as an IPv4 address. One final dot is ignored. Digits alone
// are enough, even "09", which parse_ipv4_number rejects: "a.09" then fails in parse_ipv4 instead
// of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

bool forbidden_host_byte(unsigned char c) {
  // The length is given because the literal starts with a NUL, which would otherwise end the view
  // at once.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    // An opaque host: kept as written, with controls and non-ASCII bytes escaped.
    for (char c : in)
      if (forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    return percent_encode(in, PercentEncodeSet::C0Control);
  }
  // Decoding comes before the checks, so "%2F" is refused as the slash it stands for and "%41"
  // becomes "a". A "%" still there, from a broken or doubled escape, is refused.
  std::string domain = percent_decode(in);
  for (char& c : domain) {
    auto b = static_cast<unsigned char>(c);
    // International domain names would need the IDNA mapping; they are refused instead.
    if (b >= 0x7F || b < 0x20 || b == '%' || forbidden_host_byte(b)) return std::nullopt;
    c = to_lower(c);
  }
  if (domain.empty()) return std::nullopt;
  // There is no way back to a name: a numeric ending that is no valid address fails the URL.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- the URL record -------------------------------------------------------------------------

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  // Left empty when the text gives no digits or the scheme's default.
  std::optional<std::uint32_t> port;
  // Chooses between `opaque`, kept as one string, and `path`, kept as segments.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> path;
  // An empty query differs from none: "?" is still written for it.
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
// The escaped spellings count too, otherwise "/a/%2e%2e/b" would keep a step up in the result.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && url.path[0].size() == 2 &&
      is_alpha(url.path[0][0]) && url.path[0][1] == ':')
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Reads path segments from `pos` up to "?", "#" or the end; returns where it stopped.
std::size_t parse_path(std::string_view s, std::size_t pos, bool special, Url& url) {
  std::string buffer;
  while (true) {
    bool at_end = pos >= s.size();
    char c = at_end ? '\0' : s[pos];
    bool slash = !at_end && (c == '/' || (special && c == '\\'));
    if (at_end || slash || c == '?' || c == '#') {
      if (is_double_dot(buffer)) {
        shorten_path(url);
        // A final dot segment names a folder, so an empty segment keeps the slash: "/a/b/.."
        // becomes "/a/".
        if (!slash) url.path.emplace_back();
      } else if (is_single_dot(buffer) && !slash) {
        url.path.emplace_back();
      } else if (!is_single_dot(buffer)) {
        if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) {
          // "C|" is stored as the same drive as "C:", and a drive path drops the host.
          buffer[1] = ':';
          if (url.host && !url.host->empty()) url.host = "";
        }
        url.path.push_back(buffer);
      }
      buffer.clear();
      if (!slash) return pos;
    } else {
      append_percent_encoded(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
    }
    ++pos;
  }
}

// Parses "userinfo@host:port" from `pos`; returns where the authority ended.
std::optional<std::size_t> parse_authority(std::string_view s, std::size_t pos,
                                           const SpecialScheme* special, Url& url) {
  std::size_t end = pos;
  while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' &&
         !(special && s[end] == '\\'))
    ++end;
  std::string_view authority = s.substr(pos, end - pos);

  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // Every "@" but the last belongs to the user information and is escaped there.
    auto userinfo = authority.substr(0, at);
    // The first colon separates name from password; later ones belong to the password and become
    // "%3A".
    auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), PercentEncodeSet::Userinfo);
    if (colon != std::string_view::npos)
      url.password = percent_encode(userinfo.substr(colon + 1), PercentEncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  std::optional<std::size_t> colon;
  // Colons inside brackets belong to an IPv6 address, so only one outside them starts the port.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon.value_or(authority.size()));
  if (colon) {
    if (host_text.empty()) return std::nullopt;
    std::string_view port_text = authority.substr(*colon + 1);
    // "host:" is accepted and means no port.
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing inside the loop keeps a long row of digits from overflowing.
        if (port > 65535) return std::nullopt;
      }
      if (!special || static_cast<int>(port) != special->default_port) url.port = port;
    }
  }
  if (host_text.empty()) {
    if (special) return std::nullopt;
    url.host = "";
    return end;
  }
  auto host = parse_host(host_text, special != nullptr);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  return end;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Keeps "//" at the start of a path from reading back as an authority.
    out += "/.";
  }
  if (url.opaque_path) {
    out += url.opaque;
  } else {
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  // Surrounding controls and spaces are dropped, and tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  // Checked after the removals, which can join bytes that were apart.
  if (!is_valid_utf8(s)) return std::nullopt;

  Url url;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t pos = 1;
  while (pos < s.size() &&
         (is_alpha(s[pos]) || is_digit(s[pos]) || s[pos] == '+' || s[pos] == '-' || s[pos] == '.'))
    ++pos;
  if (pos >= s.size() || s[pos] != ':') return std::nullopt;  // relative references too
  for (std::size_t i = 0; i < pos; ++i) url.scheme.push_back(to_lower(s[i]));
  ++pos;

  const SpecialScheme* special = special_scheme(url.scheme);
  auto is_slash = [&](std::size_t i) {
    return i < s.size() && (s[i] == '/' || (special && s[i] == '\\'));
  };

  if (url.scheme == "file") {
    url.host = "";
    if (is_slash(pos) && is_slash(pos + 1)) {
      std::size_t start = pos + 2, end = start;
      while (end < s.size() && !is_slash(end) && s[end] != '?' && s[end] != '#') ++end;
      std::string_view host_text = std::string_view(s).substr(start, end - start);
      if (is_drive_letter(host_text)) {
        pos = start;  // "file://C:/..." names a path, not a host
      } else {
        if (!host_text.empty()) {
          auto host = parse_host(host_text, true);
          if (!host) return std::nullopt;
          // This host is written as none, so both spellings give one result.
          url.host = *host == "localhost" ? "" : std::move(*host);
        }
        pos = end;
        // One slash is skipped because each segment is written with its own; left in, it would add
        // an empty first segment.
        if (is_slash(pos)) ++pos;
      }
    } else if (is_slash(pos)) {
      ++pos;
    }
    pos = parse_path(s, pos, true, url);
  } else if (special) {
    while (is_slash(pos)) ++pos;  // "http:host", "http:///host" and the like
    auto end = parse_authority(s, pos, special, url);
    if (!end) return std::nullopt;
    pos = *end;
    if (is_slash(pos)) ++pos;
    pos = parse_path(s, pos, true, url);
  } else if (pos + 1 < s.size() && s[pos] == '/' && s[pos + 1] == '/') {
    auto end = parse_authority(s, pos + 2, nullptr, url);
    if (!end) return std::nullopt;
    pos = *end;
    if (pos < s.size() && s[pos] == '/') pos = parse_path(s, pos + 1, false, url);
  } else if (pos < s.size() && s[pos] == '/') {
    pos = parse_path(s, pos + 1, false, url);
  } else {
    url.opaque_path = true;
    for (; pos < s.size() && s[pos] != '?' && s[pos] != '#'; ++pos) {
      // Only the space right before "?" or "#" is escaped; others stay, and one at the very end
      // was trimmed at the start.
      bool before_query = pos + 1 < s.size() && (s[pos + 1] == '?' || s[pos + 1] == '#');
      if (s[pos] == ' ' && before_query)
        url.opaque += "%20";
      else
        append_percent_encoded(url.opaque, static_cast<unsigned char>(s[pos]),
                               PercentEncodeSet::C0Control);
    }
  }

  if (pos < s.size() && s[pos] == '?') {
    std::size_t end = s.find('#', pos + 1);
    if (end == std::string::npos) end = s.size();
    url.query = percent_encode(std::string_view(s).substr(pos + 1, end - pos - 1),
                               special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
    pos = end;
  }
  if (pos < s.size() && s[pos] == '#')
    url.fragment = percent_encode(std::string_view(s).substr(pos + 1), PercentEncodeSet::Fragment);
  return serialize(url);
}

}  // namespace orlune
