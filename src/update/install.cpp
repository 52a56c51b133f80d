#include "update/install.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "update/extract.h"

namespace orlune::update {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = ".orlune-bundle";

// A fresh folder named after `pattern` (ending in XXXXXX) inside `parent`.
Result<fs::path> make_temp_folder(const fs::path& parent, std::string_view name) {
  std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::unexpected(std::generic_category().message(errno));
  return fs::path(pattern);
}

bool is_permission_error(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// Removes the temporary folders however the install ends.
struct Staging {
  fs::path root;
  ~Staging() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

}  // namespace

Result<fs::path> locate_bundle(const fs::path& executable) {
  const std::string failed = "Failed to determine updater package extract path.";
  if (executable.empty() || !executable.has_parent_path()) return std::unexpected(failed);
  fs::path bundle = executable.parent_path().parent_path();
  std::error_code ec;
  if (bundle.empty() || !fs::is_regular_file(bundle / kMarker, ec)) return std::unexpected(failed);
  return bundle;
}

Installation installation_of(const fs::path& executable) {
  if (locate_bundle(executable)) return Installation::Bundle;
  if (executable.parent_path() == "/usr/bin") return Installation::System;
  return Installation::Development;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Status install_bundle(std::span<const std::uint8_t> archive, const InstallContext& context) {
  const fs::path& bundle = context.bundle;
  Staging staging;
  auto root = make_temp_folder(bundle.parent_path(), ".orlune-update");
  // A folder the user may not write beside the bundle means the bundle's own folder cannot
  // be renamed by the user either. The fallback staging may then lie on another file system,
  // where the rename fails with EXDEV before any permission check: so the swap goes to the
  // administrator's runner straight away.
  const bool needs_administrator = !root;
  if (!root) {
    std::error_code ec;
    fs::create_directories(context.fallback_staging, ec);
    root = make_temp_folder(context.fallback_staging, "orlune-update");
    if (!root) return std::unexpected("the update could not be unpacked: " + root.error());
  }
  staging.root = *root;
  const fs::path extracted = staging.root / "new";
  const fs::path backup = staging.root / "backup";
  std::error_code ec;
  fs::create_directory(extracted, ec);
  if (!ec) fs::create_directory(backup, ec);
  if (ec) return std::unexpected(ec.message());

  if (auto unpacked = extract_bundle_archive(archive, extracted); !unpacked) return unpacked;

  // The user may not change the bundle's folder: the desktop asks for administrator rights.
  auto as_administrator = [&]() -> Status {
    if (!context.runner || !context.runner->replace_folder(extracted, bundle))
      return std::unexpected("Failed to move the new app into place");
    return {};
  };
  if (needs_administrator) return as_administrator();
  const fs::path old_bundle = backup / "current_app";
  if (std::error_code moved = context.rename(bundle, old_bundle); moved) {
    if (!is_permission_error(moved)) return std::unexpected(moved.message());
    return as_administrator();
  }
  if (std::error_code placed = context.rename(extracted, bundle); placed) {
    // The old bundle must not go away with the temporary folders.
    if (std::error_code back = context.rename(old_bundle, bundle); back) {
      staging.root.clear();  // keeps the backup folder on disk
      return std::unexpected(placed.message() + "; the old version is kept in " +
                             old_bundle.string() + " (" + back.message() + ")");
    }
    return std::unexpected(placed.message());
  }
  return {};
}

}  // namespace orlune::update
