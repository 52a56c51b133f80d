#pragma once

#include "app/app_handle.h"

namespace orlune::app {

// Types the paste shortcut into whatever has the keyboard focus, with a new synthesiser each
// time. Failures also go to standard error, as one line.
Status paste(const AppHandle& app);

}  // namespace orlune::app
