#pragma once
// Whole-file reads and writes, for tests that prepare or check what the program keeps on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlune::test {

// The file's bytes; nothing when it cannot be opened, so a missing file differs from an
// empty one.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path);

// The file's bytes, or "" when it cannot be opened: for comparisons and failure messages.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `text`, byte for byte. A failed write fails the running test.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace orlune::test
