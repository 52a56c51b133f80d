#pragma once

#include <gio/gio.h>

#include "app/command_line.h"
#include "base/result.h"

namespace orlune::platform::linux {

// Gives GApplication the program's options, its usage line and its summary: GLib then parses
// them, answers -h and --help, refuses an unknown option, and hands a later launch's options
// to the running instance.
void add_command_line_options(GApplication* application);

// The command line from the options GLib found, in a launch's own process (handle-local-options)
// or in the running instance (a later launch's options).
Result<app::CommandLine> command_line_of(GVariantDict* options);

}  // namespace orlune::platform::linux
