#pragma once

#include <filesystem>

#include "base/result.h"

namespace orlune::shell {

// Runs the one file operation the updater needs with administrator rights, after the desktop
// asks the user for them. Blocks until done; callable from any thread.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  // Puts the folder `replacement` in place of the folder `target`; the old `target` is kept
  // until the new one is there and is put back when that fails. Fails when the user refused
  // or cancelled, or when the move failed.
  virtual Status replace_folder(const std::filesystem::path& replacement,
                                const std::filesystem::path& target) = 0;
};

}  // namespace orlune::shell
