#pragma once

namespace talvoren {

// One run of the launcher, from the command line to the game's exit code.
// Reads the process's arguments and environment itself; returns the exit
// status: 1 after a failure (reported on standard error), else the game's code.
int run_launcher(int argc, char** argv);

}  // namespace talvoren
