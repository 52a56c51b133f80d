#pragma once

#include <expected>
#include <string>

namespace orlune::service {

// Every fallible operation returns its value or the message text of what went wrong.
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

}  // namespace orlune::service
