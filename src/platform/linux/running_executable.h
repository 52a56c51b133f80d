#pragma once

#include <filesystem>

#include "base/result.h"

namespace orlune::platform::linux {

// The running program's file. The first call reads it and every later call answers the same:
// the program makes that call at start-up, because once an update has moved the bundle aside
// the kernel's link names the moved (or deleted) file instead.
Result<std::filesystem::path> running_executable();

}  // namespace orlune::platform::linux
