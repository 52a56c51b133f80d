#pragma once

namespace orlune {

// The whole program: starts the audio worker, builds the desktop shell from the manifest and
// runs the event loop on the calling thread. Returns the process exit status.
int run(int argc, char** argv);

}  // namespace orlune
