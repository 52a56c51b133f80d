#include "page/manifest.h"

#include <algorithm>
#include <cctype>

namespace orlune::page {

namespace {
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}
}  // namespace

Status check_manifest(const Manifest& manifest) {
  for (std::string_view endpoint : manifest.updater.endpoints) {
    // URL schemes are case-insensitive; anything but https lets a network attacker serve the
    // update manifest.
    if (!starts_with_ignoring_case(endpoint, "https://") || endpoint.size() == 8)
      return std::unexpected(
          "The configured updater endpoint must use a secure protocol like `https`.");
  }
  return {};
}

}  // namespace orlune::page
