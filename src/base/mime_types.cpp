/*
 * Picks a content type from the last extension of a path, ignoring case, and returns a view of a
 * string literal that outlives the call.
 */
#include "base/mime_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace orlune {

std::string_view mime_type_for(std::string_view path) {
  // The size must match the rows: a spare one would be an empty pair, which a name ending in a dot
  // would match.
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
  auto slash = path.rfind('/');
  // The folder part goes first, so the dot in "v1.2/readme" is not taken for the start of an
  // extension.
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

}  // namespace orlune
