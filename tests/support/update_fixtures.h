#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orlune::test {

// A temporary folder removed with everything in it at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// One entry of a test archive; built with libarchive's writer so that hostile entries (".."
// paths, outside links, device files) can be made too.
struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

std::vector<std::uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries);

// A throwaway minisign key pair made by the minisign tool, and signing with it.
struct MinisignKeys {
  std::filesystem::path public_key;  // k.pub
  std::filesystem::path secret_key;  // k.key
};
MinisignKeys make_minisign_keys(const std::filesystem::path& folder);
// The text of FILE.minisig; legacy makes an "Ed" signature over the file itself.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          bool legacy = false);

std::string base64(const std::string& bytes);
std::string read_text(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace orlune::test
