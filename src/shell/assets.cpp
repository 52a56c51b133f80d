/*
 * Turns the path of a page request into an entry of a table of embedded assets, and names a media
 * type from a path's extension. A lookup first decodes and normalises the path into a key, then
 * searches the table by binary search, so the table must be sorted by path. A path that cannot
 * form a key ends as a null result, just like one that matches no entry. Nothing here keeps state
 * between calls.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orlune::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash, which later counts as a segment separator.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

// Decoding comes first, so "%2e%2e" meets the segment check as "..". An empty path becomes
// "/index.html" and "docs/" becomes "/docs/index.html".
std::optional<std::string> asset_key(std::string_view request_path) {
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string key;
  if (decoded->empty() || decoded->front() != '/') key = "/";
  key += *decoded;
  if (key.back() == '/') key += "index.html";
  // Keys never hold relative segments, so such a path names nothing rather than something else.
  std::size_t start = 1;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    std::string_view segment(key.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return key;
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets,
                                std::string_view request_path) {
  auto key = asset_key(request_path);
  if (!key) return nullptr;
  // Finds the first path not less than the key, which may be a different one, hence the equality
  // test. The result points into the caller's table.
  auto it = std::lower_bound(assets.begin(), assets.end(), std::string_view(*key),
                             [](const EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  if (it == assets.end() || it->path != *key) return nullptr;
  return &*it;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
  }};
  // Only the last segment is searched for a dot, so "/v1.2/readme" gets the fallback type.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [extension, type] : kTypes)
    if (extension == ext) return type;
  return "application/octet-stream";
}

}  // namespace orlune::shell
