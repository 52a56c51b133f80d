/*
 * Fills in an endpoint's placeholders by plain text replacement, encoding only the version
 * beforehand.
 */
#include "update/endpoint.h"

namespace orlune::update {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains `from` cannot make the
  // loop endless.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    auto b = static_cast<unsigned char>(c);
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and pass as
    // control characters. "1.2.0+5" becomes "1.2.0%2B5".
    if (b < 0x20 || b == 0x7F || c == '+') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string endpoint_url(std::string_view endpoint, const EndpointValues& values) {
  std::string url(endpoint);
  std::string version = encode_version(values.current_version);
  // The two arrays pair up by index, so their order must match.
  const std::string_view names[] = {"current_version", "target", "arch", "bundle_type"};
  const std::string_view replacements[] = {version, values.target, values.arch, values.bundle_type};
  for (int i = 0; i < 4; ++i)
    replace_all(url, "%7B%7B" + std::string(names[i]) + "%7D%7D", replacements[i]);
  for (int i = 0; i < 4; ++i)
    replace_all(url, "{{" + std::string(names[i]) + "}}", replacements[i]);
  return url;
}

}  // namespace orlune::update
