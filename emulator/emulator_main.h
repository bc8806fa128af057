#pragma once
// The whole program behind main(): options, the board server, the window or the headless output.

namespace emulator {

// Exit codes: 0 after a clean stop (also on SIGINT/SIGTERM), 1 when the board cannot be set up
// (serial taken, folder or record files unusable), 2 for a bad command line.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int runEmulator(int argc, char **argv);

} // namespace emulator
