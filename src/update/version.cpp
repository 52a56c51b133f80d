/*
 * Parses semantic version text into a Version, orders two versions and writes one back as text.
 * parse_version cuts off the build and pre-release parts, then checks the three numbers and the
 * dotted identifiers with strict helpers, returning an error text at the first problem.
 * compare_versions goes from the major number down to the build metadata and stops at the first
 * difference. The functions keep no state.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace orlune::update {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected("invalid " + std::string(what) + " in version");
  // A lone "0" passes, "01" does not.
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The text is known to be digits, so what can fail here is the range: 18446744073709551616 is
  // one too many for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64");
  return n;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numbers_strict,
                                                   std::string_view what) {
  std::vector<std::string> out;
  // The loop ends at the last segment, not when the text runs out. "beta." therefore still gets a
  // pass for its empty tail and is rejected, as is "beta..1".
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return std::unexpected("unexpected character in " + std::string(what));
    // Pre-release numbers may not have leading zeros, build metadata may: "001" is accepted only
    // there.
    if (numbers_strict && is_digits(id) && id.size() > 1 && id.front() == '0')
      return std::unexpected("invalid leading zero in " + std::string(what) + " identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // Numbers compare by value; build metadata may carry leading zeros, so length first
      // after stripping them.
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With the zeros gone, the longer number is the larger, and equal lengths compare digit by
      // digit. "007" against "10" becomes "7" against "10" and is lower. Nothing is converted to
      // an integer, so long numbers can't overflow.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // Reached when the shared positions are equal: "beta" is lower than "beta.1".
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  std::string_view rest = text;
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  // The plus must be cut first, because build metadata may contain a dash. In "1.2.3+a-b" looking
  // for the dash first would take "b" for a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    // The flag remembers that a separator was there, so "1.2.3+" fails on its empty identifier
    // instead of passing as "1.2.3". The pre-release flag does the same.
    has_build = true;
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  Version v;
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected("unexpected end of input while parsing version \"" +
                             std::string(text) + "\"");
    parts[i] = rest.substr(0, i < 2 ? dot : std::string_view::npos);
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true, "pre-release");
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false, "build metadata");
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before the identifier comparison, which would rank an empty list lowest: 1.0.0 has
  // to be above 1.0.0-beta.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

std::string to_string(const Version& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  // The first identifier gets the dash, later ones a dot: "beta" and "1" after 1.2.3 give
  // "1.2.3-beta.1".
  for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) out += (i == 0 ? "+" : ".") + v.build[i];
  return out;
}

}  // namespace orlune::update
