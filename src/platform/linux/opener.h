#pragma once

#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::linux_shell {

// Opens URLs in the desktop's default handler for their scheme (GIO), on the UI thread.
shell::Opener desktop_opener(shell::MainThread main);

}  // namespace orlune::linux_shell
