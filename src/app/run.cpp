#include "app/run.h"

namespace orlune {

// Scaffold until the desktop shell lands: start-up has nothing to build yet.
int run(int, char**) { return 0; }

}  // namespace orlune
