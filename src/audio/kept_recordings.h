#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_chunks.h"
#include "base/result.h"

namespace orlune::audio {

// Recordings whose dictation did not reach the text, kept on disk so the user can send them
// again instead of speaking again. Each is `<id>.wav` with a record `<id>.json` beside it, in a
// folder only the user may enter; every file is replaced atomically, so a kill leaves either
// the old file or the new one.

// How much is kept, oldest dropped first. The newest recording stays even when it alone is
// over the size: it is what the user has just said.
struct KeptLimits {
  std::size_t count = 20;
  std::uint64_t bytes = std::uint64_t{500} * 1000 * 1000;
  std::chrono::seconds age = std::chrono::days(14);
};
inline constexpr KeptLimits kKeptLimits{};

struct KeptRecording {
  std::string id;               // the files' common name, also what the page passes back
  std::int64_t kept_at_ms = 0;  // when it was kept, milliseconds since the epoch
  double seconds = 0;           // length of the audio
  std::string error;            // why the dictation did not finish
  std::uint64_t bytes = 0;      // size of the WAV file

  friend bool operator==(const KeptRecording&, const KeptRecording&) = default;
};

using KeptClock = std::chrono::system_clock;

// True for the ids this store makes; anything else the page sends is refused before it gets
// near a path.
bool valid_kept_id(std::string_view id);

// A fresh id for a recording kept at `now`, the folder made (0700) when missing.
Result<std::string> new_kept_id(const std::filesystem::path& dir,
                                KeptClock::time_point now = KeptClock::now());

// Writes `wav` and its record, then drops what the limits no longer allow. The folder is made
// (0700) when missing.
Result<KeptRecording> keep_recording(const std::filesystem::path& dir, const ByteChunks& wav,
                                     std::string_view error,
                                     KeptClock::time_point now = KeptClock::now(),
                                     const KeptLimits& limits = kKeptLimits);

// Writes the reason for a recording already on disk: a kept one whose retry failed again, or
// one written while it was captured, which gets its record now. Then prunes, keeping it.
Status update_kept_error(const std::filesystem::path& dir, std::string_view id,
                         std::string_view error, KeptClock::time_point now = KeptClock::now(),
                         const KeptLimits& limits = kKeptLimits);

// The kept recordings, newest first. Files without a readable record are left to
// recover_kept_recordings and not listed.
std::vector<KeptRecording> list_kept_recordings(const std::filesystem::path& dir);

// The WAV of a kept recording.
Result<ByteChunks> read_kept_recording(const std::filesystem::path& dir, std::string_view id);

// Removes a kept recording's files. Fails with "no such kept recording" for an unknown id.
Status discard_kept_recording(const std::filesystem::path& dir, std::string_view id);

// Drops what the limits no longer allow, oldest first; `keep` is never dropped.
void prune_kept_recordings(const std::filesystem::path& dir, KeptClock::time_point now,
                           const KeptLimits& limits = kKeptLimits, std::string_view keep = {});

// Run at start-up: a WAV left without its record (the program ended while recording or
// uploading) gets its header set to the length really on disk and a record; a record that
// cannot be read is rebuilt from its WAV; files that hold no audio are reported and skipped.
// Problems go to standard error, one line each, and never stop the start. Then prunes.
void recover_kept_recordings(const std::filesystem::path& dir,
                             KeptClock::time_point now = KeptClock::now(),
                             const KeptLimits& limits = kKeptLimits);

// The page's form: {id, keptAt, seconds, error}, newest first.
nlohmann::ordered_json kept_recordings_json(const std::vector<KeptRecording>& kept);

// The reason given to a recording found without its record at start-up.
inline constexpr std::string_view kEndedBeforeTranscription =
    "Orlune ended before the recording was transcribed";

}  // namespace orlune::audio
