#pragma once

#include <expected>
#include <string>
#include <variant>

#include "base/byte_chunks.h"
#include "base/channel.h"

namespace orlune::audio {

using WavResult = std::expected<ByteChunks, std::string>;
using WavReplyChannel = Channel<WavResult>;

struct Start {};
struct Stop {
  WavReplyChannel::Sender reply;
};
struct Cancel {};

using AudioCmd = std::variant<Start, Stop, Cancel>;
using AudioChannel = Channel<AudioCmd>;

}  // namespace orlune::audio
