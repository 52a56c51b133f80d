#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace orlune::settings {

// The recent transcripts: the texts of the last successful dictations, kept on this machine
// only ($XDG_STATE_HOME/orlune/history) so the user can copy or paste one again. One JSON
// object per line, newest last, in a folder only the user may enter; every change rewrites the
// whole file atomically (base/files.h), so a kill or power loss leaves the old list or the new
// one. A line that cannot be read (a file damaged by hand or by the disk) is skipped.

inline constexpr std::size_t kHistoryLimit = 100;

struct Transcript {
  std::string text;
  std::int64_t at_ms = 0;  // when the text arrived, milliseconds since the epoch
  double seconds = 0;      // length of the audio it came from

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

using HistoryClock = std::chrono::system_clock;

// The transcripts in the file, oldest first. A missing file is an empty history; a line that
// is not a transcript is left out.
std::vector<Transcript> read_history(const std::filesystem::path& file);

// Adds `entry` as the newest and drops the oldest beyond `limit`. The folder is made (0700)
// when missing; the file is the user's alone (0600).
Status append_history(const std::filesystem::path& file, const Transcript& entry,
                      std::size_t limit = kHistoryLimit);

// Deletes the file; a missing one is already clear.
Status clear_history(const std::filesystem::path& file);

// The page's form of one entry: {text, at, seconds}.
nlohmann::ordered_json transcript_json(const Transcript& entry);
// The page's list: newest first.
nlohmann::ordered_json history_json(const std::vector<Transcript>& oldest_first);

}  // namespace orlune::settings
