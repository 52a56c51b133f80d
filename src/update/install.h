#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "base/result.h"
#include "shell/privileged.h"

namespace orlune::update {

// The bundle that holds `executable`: the parent of its folder, if it carries the marker
// ".orlune-bundle" (a distribution's /usr/bin/orlune is never replaced).
Result<std::filesystem::path> locate_bundle(const std::filesystem::path& executable);

// Who puts new versions of the program in place: the updater for a bundle, the system's
// package manager for a program under /usr, nobody for a development build run from its
// build folder.
enum class Installation { Bundle, System, Development };
Installation installation_of(const std::filesystem::path& executable);

// Renames a folder; the file system's own in the program, replaceable in tests.
using Rename =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

struct InstallContext {
  std::filesystem::path bundle{};  // what is replaced
  // Where temporary folders go when the bundle's parent folder refuses them (the new bundle
  // then needs administrator rights to be put in place anyway).
  std::filesystem::path fallback_staging{};
  shell::PrivilegedRunner* runner = nullptr;
  Rename rename = rename_path;
};

// Replaces the bundle by the one in `archive` (a verified gzip tar). The temporary folders lie
// beside the bundle, on its file system, so that the swap is two renames. The old bundle is
// kept in a backup folder until the new one is in place and is renamed back when that fails.
// Every failure leaves the old bundle where it was.
Status install_bundle(std::span<const std::uint8_t> archive, const InstallContext& context);

}  // namespace orlune::update
