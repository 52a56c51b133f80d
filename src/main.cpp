#include "app/run.h"

// The arguments only reach the desktop shell (single instance, launch links); the program
// itself reads no options.
int main(int argc, char** argv) { return orlune::run(argc, argv); }
