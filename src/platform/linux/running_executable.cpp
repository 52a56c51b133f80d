/*
 * Resolves the kernel's /proc/self/exe link to a path and hands out copies of that one result.
 */
#include "platform/linux/running_executable.h"

#include <string>
#include <system_error>

namespace orlune::platform::linux {

Result<std::filesystem::path> running_executable() {
  // Concurrent first callers wait for a single initialisation; an error is kept too, so a failed
  // read is not retried.
  static const Result<std::filesystem::path> kExecutable = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the running executable: " + ec.message());
    return path;
  }();
  return kExecutable;
}

}  // namespace orlune::platform::linux
