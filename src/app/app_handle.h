#pragma once

#include "app/app_state.h"
#include "base/ref.h"
#include "shell/services.h"

namespace orlune::app {

// What every native routine of the application is given: the shell's services and the
// shared state. The composition root builds it from the platform's services; tests build it
// from the fakes of tests/support. Modules below the application take the services alone.
struct AppHandle : shell::Services {
  Ref<AppState> state;
};

}  // namespace orlune::app
