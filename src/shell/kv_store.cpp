#include "shell/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace orlune::kv {

namespace {

std::string io_error(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::generic_category().message(error);
}

// Closes a descriptor on every path out; close errors matter only on the write path, which
// closes explicitly.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int value = fd;
    fd = -1;
    return value;
  }
};

nlohmann::json read_map(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return nlohmann::json::object();
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return nlohmann::json::object();  // a folder, an I/O error: read as empty
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

Status write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes a sibling temporary file, flushes it to disk, then renames it over the target, so a
// reader (or the next start after a crash) sees either the old contents or the new ones.
Status replace_file(const std::filesystem::path& path, std::string_view text) {
  const auto dir = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(dir, ec.value()));

  // A fixed name: a save killed half-way leaves at most one stray file, replaced next time.
  // Removing it first means whatever sits there (even a link) is never written through.
  const auto temp = dir / ("." + path.filename().string() + ".tmp");
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return std::unexpected(io_error(path, errno));

  auto fail = [&](int error) -> Status {
    ::unlink(temp.c_str());
    return std::unexpected(io_error(path, error));
  };
  if (auto written = write_all(fd.fd, text, path); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Makes the rename itself durable. The new file is already in place, so a folder that
  // cannot be synced does not make the save fail.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.fd >= 0) ::fsync(dir_fd.fd);
  return {};
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<Registry> make_registry(std::filesystem::path dir) {
  auto registry = std::make_shared<Registry>();
  registry->dir = std::move(dir);
  return registry;
}

Result<std::shared_ptr<Store>> open(Registry& registry, std::string_view name) {
  if (registry.dir.empty()) return std::unexpected("the application data folder is unknown");
  if (!is_plain_name(name))
    return std::unexpected("invalid store file name \"" + std::string(name) + "\"");

  // Reading under the registry lock makes the first open the only one that reads the file.
  std::lock_guard lock(registry.mutex);
  if (auto it = registry.stores.find(name); it != registry.stores.end()) return it->second;
  auto store = std::make_shared<Store>();
  store->path = registry.dir / std::string(name);
  store->map = read_map(store->path);
  registry.stores.emplace(std::string(name), store);
  return store;
}

std::optional<nlohmann::json> get(Store& store, std::string_view key) {
  std::lock_guard lock(store.mutex);
  auto it = store.map.find(key);
  if (it == store.map.end()) return std::nullopt;
  return *it;
}

void set(Store& store, std::string_view key, nlohmann::json value) {
  std::lock_guard lock(store.mutex);
  store.map[std::string(key)] = std::move(value);
}

bool erase(Store& store, std::string_view key) {
  std::lock_guard lock(store.mutex);
  auto it = store.map.find(key);
  if (it == store.map.end()) return false;
  store.map.erase(it);
  return true;
}

std::string file_text(const nlohmann::json& map) {
  // Invalid UTF-8 can only come from a caller's text; writing U+FFFD keeps the file readable.
  return map.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

Status save(Store& store) {
  std::lock_guard lock(store.mutex);
  return replace_file(store.path, file_text(store.map));
}

Status save_all(Registry& registry) {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& [name, store] : registry.stores) stores.push_back(store);
  }
  Status first = {};
  for (const auto& store : stores) {
    auto saved = save(*store);
    if (!saved && first) first = saved;
  }
  return first;
}

}  // namespace orlune::kv
