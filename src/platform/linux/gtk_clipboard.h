#pragma once

#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::linux_shell {

// The CLIPBOARD selection through GTK. Writes run on the UI thread, which must be running its
// loop; the caller waits for them. The program owns the selection until something else
// takes it.
shell::Clipboard gtk_clipboard(shell::MainThread main);

}  // namespace orlune::linux_shell
