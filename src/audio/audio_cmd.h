#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/byte_chunks.h"
#include "base/channel.h"

namespace orlune::audio {

using WavResult = std::expected<ByteChunks, std::string>;
using WavReplyChannel = Channel<WavResult>;

struct Start {
  // Called on the worker's thread with the reason when the microphone cannot be opened, so
  // the one who asked can tell the user instead of showing "listening" over nothing.
  std::function<void(const std::string& error)> failed = {};
  std::string source = {};  // the input to record from; "" for the system's default
  // Called on the worker's thread when `source` was missing and the default input records.
  std::function<void()> fell_back = {};
  // Called on the worker's thread once the microphone is open and capturing.
  std::function<void()> opened = {};
};
struct Stop {
  WavReplyChannel::Sender reply;
  // When given, and the recording was also written to disk while it was captured, the worker
  // sets it to that file's kept-recording id before it replies: the file is then whole, but
  // has no record yet (audio/kept_recordings.h).
  std::shared_ptr<std::string> spooled_as = {};
};
struct Cancel {};

using AudioCmd = std::variant<Start, Stop, Cancel>;
using AudioChannel = Channel<AudioCmd>;

}  // namespace orlune::audio
