/*
 * Builds what update tests need: a scratch folder, gzipped tar archives held in memory, minisign
 * keys and signatures, and base64 text. Archives come from libarchive and base64 from libsodium,
 * while keys and signatures come from the minisign command, whose failure is recorded as a test
 * failure without stopping the test.
 */
#include "support/update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orlune::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six Xs in place, so it needs a writable string, which then holds the real
  // path.
  std::string pattern = (fs::temp_directory_path() / "orlune-update-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  path = pattern;
}

TempDir::~TempDir() {
  // The error code overloads keep a failed filesystem call from throwing out of the destructor.
  std::error_code ec;
  // Tests make folders read-only; give the permissions back so that they can be removed.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The walk does not yield its own root, which therefore gets its permissions here.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::vector<std::uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // Room for 64 MiB: the archive has to fit, and the vector is cut to the bytes used at the end.
  std::vector<std::uint8_t> out(64 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // `content` holds the bytes of a file but the target of a symlink or hard link; a hard link is
    // a regular entry with a target and no data of its own.
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last compressed bytes, so `used` is final only after it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

MinisignKeys make_minisign_keys(const fs::path& folder) {
  MinisignKeys keys{folder / "k.pub", folder / "k.key"};
  // -W makes a key without a password, and the empty input leaves no prompt to wait on.
  std::string command = "minisign -G -W -p '" + keys.public_key.string() + "' -s '" +
                        keys.secret_key.string() + "' </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const fs::path& file, bool legacy) {
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                        keys.secret_key.string() + "' -m '" + file.string() +
                        "' -t 'orlune test release' </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // minisign writes the signature beside the file, under the file's name with this ending.
  return read_text(file.string() + ".minisig");
}

std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  // The encoded length counts the closing NUL: three bytes need 5, and 4 characters remain after
  // the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orlune::test
