#pragma once

#include <expected>
#include <string>

namespace orlune {

// Every fallible operation returns its value or the top-level message text.
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

}  // namespace orlune
