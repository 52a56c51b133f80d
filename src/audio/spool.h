#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/kept_recordings.h"
#include "audio/samples.h"
#include "base/result.h"

namespace orlune::audio {

// How often the audio worker writes what was captured since the last time: the most a kill
// (SIGKILL, a crash, a power cut) can lose of a recording, besides what the sound server still
// held for us.
inline constexpr std::chrono::milliseconds kSpoolInterval{1000};

// The recording's WAV file written while it is captured, as `<id>.wav` in the kept-recordings
// folder without a record: a start after a kill finds it, sets its header to what reached the
// disk and offers it (recover_kept_recordings). The audio worker owns it; the capture callback
// never waits for the disk, as the worker copies nothing under the buffer's lock but where the
// blocks end.
struct Spool {
  Spool() = default;
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&& other) noexcept;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();  // closes the file and leaves it where it is

  int fd = -1;
  std::string id;
  std::filesystem::path path;
  std::uint32_t sample_rate = 0;
  // Where the next unwritten sample lies in the writer's blocks.
  std::size_t chunk = 0;
  std::size_t offset = 0;
  bool broken = false;  // a write failed: nothing more is written, the file keeps what it has
};

// Creates the file (the folder 0700, the file 0600) with a header whose sizes are still 0.
Result<Spool> open_spool(const std::filesystem::path& dir, const WavWriter& writer,
                         KeptClock::time_point now = KeptClock::now());

// Writes and flushes to disk what the capture added since the last call. Takes the buffer's
// lock only to read where its blocks end.
void spool_new_audio(Spool& spool, SampleBuffer& buffer);

// After capture has stopped: writes the rest, then the header with the final sizes, and closes
// the file, which is then a whole WAV. Returns the id.
Result<std::string> finish_spool(Spool&& spool, SampleBuffer& buffer);

// A cancelled recording: the file goes at once.
void discard_spool(Spool&& spool);

}  // namespace orlune::audio
