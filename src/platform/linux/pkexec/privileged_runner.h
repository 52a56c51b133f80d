#pragma once

#include <memory>

#include "shell/privileged.h"

namespace orlune::platform::linux {

// pkexec with a fixed command: the desktop's polkit agent asks for an administrator's
// password. The two paths go to the command as arguments of their own, never into its text.
std::shared_ptr<shell::PrivilegedRunner> make_pkexec_runner();

// The running program's file, read once at start-up (a later swap of the bundle does not
// change which path it names).
std::filesystem::path running_executable();

}  // namespace orlune::platform::linux
