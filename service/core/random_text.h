#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::service {

// `bytes` random bytes from the kernel, as lower-case hex.
Result<std::string> random_hex(std::size_t bytes);

// A transfer reference of `length` characters from letters and digits that are hard to
// misread (no 0/O, 1/I/L), as banks take them in a transfer's description.
Result<std::string> random_code(std::size_t length);

// SHA-256 of the text, as lower-case hex: tokens are kept only as their hash.
std::string sha256_hex(std::string_view text);

}  // namespace orlune::service
