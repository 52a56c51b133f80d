#pragma once

#include "shell/desktop.h"

namespace orlune::linux_shell {

// Synthetic key events through the X server's XTEST extension, one display connection per
// synthesiser.
shell::KeySynthesis xtest_key_synthesis();

}  // namespace orlune::linux_shell
