/*
 * Resolves a request path to an embedded page file. asset_key turns the path into a table key, and
 * find_asset then searches the table for exactly that key.
 */
#include "page/assets.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orlune::page {

std::optional<std::string> asset_key(std::string_view request_path) {
  auto decoded = percent_decode_strict(request_path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string key;
  if (decoded->empty() || decoded->front() != '/') key = "/";
  key += *decoded;
  if (key.back() == '/') key += "index.html";
  // Keys never hold relative segments, so such a path names nothing rather than something else.
  std::size_t start = 1;
  // Runs on the decoded text, so "/%2e%2e/x" is refused too: it becomes "/../x", whose first
  // segment is "..".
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
  // Needs the table sorted by path. The search yields the first entry not below the key, which can
  // be another file, hence the equality test.
  auto it = std::lower_bound(assets.begin(), assets.end(), std::string_view(*key),
                             [](const EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  if (it == assets.end() || it->path != *key) return nullptr;
  return &*it;
}

}  // namespace orlune::page
