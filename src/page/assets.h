#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlune::page {

// One file of the page, stored Brotli-compressed in the program.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c4d.js"
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed
};

// The page files compiled into this build, sorted by path.
std::span<const EmbeddedAsset> embedded_page();

// The table key a request path stands for: "" and directories mean their index.html, percent
// escapes are decoded. Nothing when the path cannot name an embedded file (bad escapes, NUL,
// "." or ".." segments).
std::optional<std::string> asset_key(std::string_view request_path);

// The embedded file for a request path, or nothing (the shell answers 404).
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets,
                                std::string_view request_path);

}  // namespace orlune::page
