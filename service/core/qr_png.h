#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::service {

// Pixels per QR module and the white border around the symbol, in modules (the standard
// quiet zone is four).
inline constexpr int kQrModulePixels = 8;
inline constexpr int kQrQuietModules = 4;

// The text as a QR code (error correction level M) in an 8-bit greyscale PNG.
Result<std::vector<std::uint8_t>> qr_png(std::string_view text);

}  // namespace orlune::service
