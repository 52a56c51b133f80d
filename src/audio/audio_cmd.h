#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"

namespace orlune::audio {

using WavResult = std::expected<std::vector<std::uint8_t>, std::string>;
using WavReplyChannel = Channel<WavResult>;

struct Start {};
struct Stop {
  WavReplyChannel::Sender reply;
};
struct Cancel {};

using AudioCmd = std::variant<Start, Stop, Cancel>;
using AudioChannel = Channel<AudioCmd>;

}  // namespace orlune::audio
