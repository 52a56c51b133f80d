#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::kv {

// One store file's JSON object, kept in memory for the life of the process. Reach it only
// through the functions below: they take its lock.
struct Store {
  std::filesystem::path path;
  std::mutex mutex;
  nlohmann::json map = nlohmann::json::object();
};

// The stores opened in this process, by file name inside `dir`. A file is read once, at its
// first open; later opens share the same map.
struct Registry {
  std::filesystem::path dir;
  std::mutex mutex;  // guards `stores`, never held while a store's own lock is taken
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores;
};

std::shared_ptr<Registry> make_registry(std::filesystem::path dir);

// Opens `name` (a plain file name) in the registry's folder. A missing, unreadable, invalid or
// non-object file opens as an empty map. Fails only without a folder or with a bad name.
Result<std::shared_ptr<Store>> open(Registry& registry, std::string_view name);

// Get copies; set and erase change memory only.
std::optional<nlohmann::json> get(Store& store, std::string_view key);
void set(Store& store, std::string_view key, nlohmann::json value);
bool erase(Store& store, std::string_view key);  // false when the key was absent

// Replaces the file with the whole map, atomically: a crash leaves the old file or the new
// one. Creates the folder and its parents. On failure the map keeps its changes.
Status save(Store& store);

// Saves every store opened so far (at exit); the first failure is returned, the rest still run.
Status save_all(Registry& registry);

// The file layout: pretty JSON, two-space indent, "{}" when empty, no final line break.
std::string file_text(const nlohmann::json& map);

}  // namespace orlune::kv
