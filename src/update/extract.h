#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace orlune::update {

// Unpacks a gzip-compressed tar archive below `destination` (which must exist), dropping
// each entry's first path component (the bundle's own folder name). Entries that would land
// outside `destination` are refused, and so are device files, FIFOs and sockets: absolute
// paths, ".." components, links whose target leaves the folder, and links with ".." after
// a named component (which could climb out through another link). On a refusal or any
// other error the caller removes `destination`; what was written so far stays there.
Status extract_bundle_archive(std::span<const std::uint8_t> archive,
                              const std::filesystem::path& destination);

}  // namespace orlune::update
