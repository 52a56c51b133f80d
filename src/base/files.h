#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/byte_chunks.h"
#include "base/result.h"

namespace orlune {

// The whole file. A missing file, a folder or a read error fails with "<path>: <reason>".
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `text` atomically and durably: a sibling temporary file is written,
// flushed to disk, renamed over the target, and the folder is flushed too. A reader, or the
// next start after a crash or power loss, sees either the old contents or the new ones.
// Creates the folder and its parents. Errors read "<path>: <reason>".
Status replace_file(const std::filesystem::path& path, std::string_view text);
// The same with bytes kept in blocks, written from where they lie.
Status replace_file(const std::filesystem::path& path, const ByteChunks& bytes);

// Makes `dir` (and its parents) a folder for the user alone, 0700; one made wider by someone
// else is narrowed again. Errors read "<path>: <reason>".
Status make_private_dir(const std::filesystem::path& dir);

// Writes all of `text` to a descriptor, going on after signals. Fails with the system's reason.
Status write_all(int fd, std::string_view text);

// On the calling thread, a write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process: for threads that write to other programs' pipes.
void block_broken_pipe_signal();

}  // namespace orlune
