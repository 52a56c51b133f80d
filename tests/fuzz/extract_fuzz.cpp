// Update archives. They are verified before extraction, but the extraction must not rely on
// it: whatever an archive holds, nothing may land or point outside the destination.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "fuzz/check.h"
#include "update/extract.h"

using orlune::fuzz::check;
namespace fs = std::filesystem;

namespace {

// Inputs are tar files, compressed here so the fuzzer mutates the structure that matters;
// an input that is already gzip goes in as it is.
std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return {data, data + size};
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 32);
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Folder {
  fs::path root =
      fs::temp_directory_path() / ("orlune-fuzz-extract-" + std::to_string(std::random_device{}()));
  fs::path destination = root / "bundle";
  fs::path sentinel = root / "outside.txt";
  Folder() {
    fs::create_directories(root);
    std::ofstream(sentinel) << "outside";
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

void check_contained(const Folder& folder) {
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder.root)) {
    ++entries;
    check(entry.path() == folder.destination || entry.path() == folder.sentinel,
          "nothing is written beside the destination");
  }
  check(entries == 2, "the destination and its neighbour are still there");
  auto sentinel = orlune::read_file(folder.sentinel);
  check(sentinel && *sentinel == "outside", "a file outside is left alone");

  // Every link resolves inside, and every hard-linked file has all its names inside.
  const fs::path canonical_destination = fs::canonical(folder.destination);
  std::map<ino_t, std::pair<nlink_t, nlink_t>> links;  // inode: names seen, names it has
  for (auto it = fs::recursive_directory_iterator(folder.destination);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    check(lstat(it->path().c_str(), &st) == 0, "an extracted entry can be looked at");
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      auto target = fs::weakly_canonical(it->path(), ec);
      check(ec || target == canonical_destination || inside(target, canonical_destination),
            "a link points inside the destination");
    } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      auto& [seen, total] = links[st.st_ino];
      ++seen;
      total = st.st_nlink;
    }
  }
  for (const auto& [inode, count] : links)
    check(count.first == count.second, "a hard link names no file outside the destination");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  auto archive = gzip(data, size);
  fs::create_directory(folder.destination);
  auto extracted = orlune::update::extract_bundle_archive(archive, folder.destination);
  check(extracted || !extracted.error().empty(), "a refusal says why");
  // Also after a refusal: the caller removes the folder, but what was written so far stays.
  check_contained(folder);
  std::error_code ignored;
  fs::remove_all(folder.destination, ignored);
  return 0;
}
