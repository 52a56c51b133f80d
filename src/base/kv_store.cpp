#include "base/kv_store.h"

#include <vector>

#include "base/files.h"

namespace orlune::kv {

namespace {

nlohmann::json read_map(const std::filesystem::path& path) {
  auto text = read_file(path);  // missing, a folder, an I/O error: read as empty
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  // The next save replaces the damaged file: what the user wrote there is kept aside first,
  // next to it, for them to recover. A copy that cannot be made does not stop the program.
  if (!text->empty()) {
    auto aside = path;
    aside += ".corrupt";
    (void)replace_file(aside, *text);
  }
  return nlohmann::json::object();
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
