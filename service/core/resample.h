#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace orlune::service {

// Mono 16-bit samples converted from one rate to another with libsoxr (high quality); the
// same samples when the rates agree.
Result<std::vector<std::int16_t>> resample(std::span<const std::int16_t> samples,
                                           std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace orlune::service
