#pragma once

#include "platform/linux/shell_state.h"

namespace orlune::linux_shell {

// The handle every native routine is given, wired to this shell's facilities.
AppHandle make_app_handle(const ShellPtr& shell);

// The application data folder: $XDG_DATA_HOME/<identifier>.
std::filesystem::path data_dir_for(const shell::Manifest& manifest);

}  // namespace orlune::linux_shell
