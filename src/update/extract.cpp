#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_handle.h"

namespace orlune::update {

namespace {

using Reader = CHandle<archive, archive_read_free>;
using Writer = CHandle<archive, archive_write_free>;
namespace fs = std::filesystem;

std::string archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string(fallback);
}

// The path's components, or nothing when one of them is "..".
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry's path below the bundle folder ("orlune/bin/orlune" → "bin/orlune"), "" for the
// top folder itself, or an error for a path that could leave the destination.
Result<std::string> inner_path(std::string_view name) {
  if (name.starts_with('/'))
    return std::unexpected("the update archive has an absolute path: " + std::string(name));
  auto parts = components(name);
  if (!parts) return std::unexpected("the update archive has a \"..\" path: " + std::string(name));
  std::string inner;
  for (std::size_t i = 1; i < parts->size(); ++i)
    inner += (i > 1 ? "/" : "") + std::string((*parts)[i]);
  return inner;
}

// A symbolic link stays inside when its target, read from the link's own folder, never
// climbs above the destination. Climbing is allowed only at the start of the target: the
// link's own folders are real ones (the writer refuses to write through a link), but a later
// component may itself be a link, and ".." after it would leave from wherever that link
// leads ("y" -> "." makes "y/.." the destination's parent).
bool link_stays_inside(std::string_view inner, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  auto here = components(inner);
  if (!here || here->empty()) return false;
  long depth = static_cast<long>(here->size()) - 1;  // the link's folder
  bool descended = false;
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

Status extract_bundle_archive(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  // The link check of the writer looks at every folder of the path: a link above the
  // destination (a symlinked home) must not count.
  std::error_code ec;
  const fs::path destination = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected("the archive reader could not be created");
  archive* in = reader.get();
  archive* out = writer.get();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  // Extraction never follows a link already on disk and never writes through "..": a second
  // guard behind the checks of each entry below.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_error(in, "the update archive could not be opened"));

  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN)
      return std::unexpected(archive_error(in, "the update archive could not be read"));
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return std::unexpected("the update archive has an entry without a name");
    auto inner = inner_path(raw_name);
    if (!inner) return std::unexpected(inner.error());

    const char* hard = archive_entry_hardlink(entry);
    mode_t type = archive_entry_filetype(entry);
    if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return std::unexpected("the update archive has a special file: " + std::string(raw_name));
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*inner, target))
        return std::unexpected("the update archive has a link pointing outside: " +
                               std::string(raw_name));
    }
    if (hard) {
      auto hard_inner = inner_path(hard);
      if (!hard_inner || hard_inner->empty())
        return std::unexpected("the update archive has a link pointing outside: " +
                               std::string(raw_name));
      archive_entry_copy_hardlink(entry, (destination / *hard_inner).c_str());
    }
    if (inner->empty()) continue;  // the bundle's own folder: the destination stands for it

    archive_entry_copy_pathname(entry, (destination / *inner).c_str());
    if (archive_write_header(out, entry) < ARCHIVE_WARN)
      return std::unexpected(archive_error(out, "an update file could not be written"));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
          return std::unexpected(archive_error(out, "an update file could not be written"));
      if (r != ARCHIVE_EOF)
        return std::unexpected(archive_error(in, "the update archive could not be read"));
    }
    if (archive_write_finish_entry(out) < ARCHIVE_WARN)
      return std::unexpected(archive_error(out, "an update file could not be written"));
  }
  if (archive_write_close(out) != ARCHIVE_OK)
    return std::unexpected(archive_error(out, "the update could not be written"));
  return {};
}

}  // namespace orlune::update
