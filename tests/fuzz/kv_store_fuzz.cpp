// A key-value store file as it may be found on disk.
#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "base/files.h"
#include "base/kv_store.h"
#include "fuzz/check.h"

using orlune::fuzz::check;
namespace fs = std::filesystem;
namespace kv = orlune::kv;

namespace {

struct Folder {
  fs::path path =
      fs::temp_directory_path() / ("orlune-fuzz-kv-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

nlohmann::json open_fresh(const fs::path& dir) {
  auto registry = kv::make_registry(dir);
  auto store = kv::open(*registry, "store.json");
  check(store.has_value(), "a plain name opens");
  return (*store)->map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  auto bytes = orlune::fuzz::as_text(data, size);
  auto file = folder.path / "store.json";
  auto aside = folder.path / "store.json.corrupt";
  fs::remove(aside);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  auto registry = kv::make_registry(folder.path);
  auto store = kv::open(*registry, "store.json");
  check(store.has_value(), "a plain name opens");
  auto loaded = (*store)->map;
  check(loaded.is_object(), "a store is an object");
  if (loaded.empty() && !bytes.empty()) {
    // Either the file held "{}" or it was damaged: then it is kept aside before any save.
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      auto kept = orlune::read_file(aside);
      check(kept && *kept == bytes, "a damaged file is kept aside byte for byte");
    }
  }

  // A store that loads saves to a file that loads to the same values, in the file layout.
  check(kv::save(**store).has_value(), "a store saves");
  auto text = orlune::read_file(file);
  check(text && *text == kv::file_text(loaded), "the file holds the store's layout");
  check(open_fresh(folder.path) == loaded, "a saved store loads back equal");
  return 0;
}
