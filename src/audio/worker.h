#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/audio_cmd.h"
#include "audio/recorder.h"
#include "audio/spool.h"
#include "base/ref.h"
#include "base/result.h"
#include "shell/capture.h"

namespace orlune::audio {

// The audio worker's state: at most one recorder, the shared recording flag (written only
// here, always sequentially consistent) and the capture host it opens the microphone through.
struct AudioWorker {
  std::optional<Recorder> recorder;
  std::shared_ptr<std::atomic<bool>> recording;
  Ref<shell::CaptureHost> host;
  // Where the recording is also written while it is captured (the kept-recordings folder);
  // empty writes nothing.
  std::filesystem::path spool_dir = {};
  std::optional<Spool> spool = {};
};

// Handles one command to completion.
void handle_audio_cmd(AudioWorker& worker, AudioCmd&& cmd);

// Writes what the running recording captured since the last time to its file (every
// kSpoolInterval while recording, between commands).
void spool_audio(AudioWorker& worker);

// Serves commands in arrival order until every sender is gone, then drops any recording
// unencoded (its file, if any, stays for the next start).
void run_audio_worker(AudioWorker worker, AudioChannel::Receiver commands);

// Starts the worker on a detached thread that owns `commands` and its own handle of
// `recording`. Fails only when the thread cannot be created.
Status spawn_audio_worker(AudioChannel::Receiver commands,
                          std::shared_ptr<std::atomic<bool>> recording,
                          Ref<shell::CaptureHost> host, std::filesystem::path spool_dir = {});

}  // namespace orlune::audio
