#pragma once

#include "shell/main_thread.h"

namespace orlune::linux_shell {

// The default GLib main context, owned by the thread that runs the GTK loop.
shell::MainThread glib_main_thread();

}  // namespace orlune::linux_shell
