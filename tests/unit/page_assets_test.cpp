/*
 * Checks how a page request finds its embedded file: asset_key turns the path into a table key or
 * refuses it, find_asset looks a path up by the same mapping, and mime_type_for picks a content
 * type from the extension.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "base/mime_types.h"
#include "page/assets.h"

namespace orlune::page {
namespace {

TEST(Assets, RequestPathToKey) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  // Escapes are decoded before dot segments are checked, so "%2e%2e" is refused like "..", while
  // "..a" is an ordinary name. A broken escape or an encoded null byte gives no key.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/", "/assets/index.html"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js"},
      {"/assets/my%20font.woff2", "/assets/my font.woff2"},
      {"/assets/%2e%2e/secret", std::nullopt},
      {"/../index.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/..a/b", "/..a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.path), c.key) << c.path;
}

TEST(Assets, LookupInASortedTable) {
  static constexpr std::uint8_t kData[] = {1, 2, 3};
  // Keep the rows sorted by path when adding one.
  const EmbeddedAsset table[] = {
      {"/assets/index-1a2b.css", "text/css", kData, 3},
      {"/assets/index-9f8e.js", "text/javascript", kData, 3},
      {"/index.html", "text/html", kData, 3},
  };
  ASSERT_NE(find_asset(table, "/"), nullptr);
  EXPECT_EQ(find_asset(table, "/")->path, "/index.html");
  EXPECT_EQ(find_asset(table, "/assets/index-9f8e.js")->mime_type, "text/javascript");
  EXPECT_EQ(find_asset(table, "/assets/index-1a2b.css")->path, "/assets/index-1a2b.css");
  // A match needs the whole path in the same case; a prefix such as "/assets/index-1a2b.cs" is not
  // enough.
  for (const char* missing :
       {"/missing.js", "/assets/index-1a2b.cs", "/assets", "/INDEX.HTML", "/assets/../index.html"})
    EXPECT_EQ(find_asset(table, missing), nullptr) << missing;
  EXPECT_EQ(find_asset({}, "/"), nullptr);
}

TEST(Assets, MimeTypes) {
  // Case is ignored in the extension, and a dot in a folder name does not count, so
  // "/assets.d/README" gets the fallback type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b.js", "text/javascript"},
      {"/assets/index-1a2b.css", "text/css"},
      {"/logo.SVG", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/assets.d/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(orlune::mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace orlune::page
