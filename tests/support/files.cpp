/*
 * Reads and writes whole files in binary mode; one reader reports a file it cannot open, the other
 * turns that case into an empty string.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace orlune::test {

std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_file(const std::filesystem::path& path) {
  return read_file_if_present(path).value_or("");
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check below also sees a write error that surfaces only
  // then.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace orlune::test
