#pragma once

#include <memory>

#include "shell/privileged.h"

namespace orlune::platform::linux {

// pkexec with a fixed command: the desktop's polkit agent asks for an administrator's
// password. The two paths go to the command as arguments of their own, never into its text.
std::shared_ptr<shell::PrivilegedRunner> make_pkexec_runner();

}  // namespace orlune::platform::linux
