#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/samples.h"
#include "base/result.h"
#include "shell/capture.h"

namespace orlune::audio {

// One recording from the default input device. Lives on the audio worker only: the stream is
// built, started and destroyed there.
struct Recorder {
  std::unique_ptr<shell::InputStream> stream;  // capture runs while this exists
  std::shared_ptr<SampleBuffer> samples;       // shared with the stream's data callback
  std::uint32_t sample_rate = 0;               // the device's default rate, Hz
  std::uint16_t channels = 0;                  // the device's default channel count
  bool fell_back = false;  // the chosen input was missing: the default one records instead

  // Opens the input called `source` ("" for the default one) in its own configuration and
  // starts capture. A chosen input the host does not have gives way to the default one.
  static Result<Recorder> start(shell::CaptureHost& host, const std::string& source = {});

  // Stops capture and returns everything captured as a mono 16-bit PCM WAV file, in the
  // blocks it was written to while capturing.
  Result<ByteChunks> stop() &&;
};

// The stream's error callback: reports the error on standard error and leaves the recording
// running as it is.
void err_fn(const std::string& error);

}  // namespace orlune::audio
