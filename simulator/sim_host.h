// The simulator and the program that loaded it: whom it serves, and how its messages reach
// the user. One file per platform: sim_host_posix.cpp, sim_host_win32.cpp.
#ifndef QRT_SIM_HOST_H
#define QRT_SIM_HOST_H

#include <string>

// True, once the reason is said on stderr, when the simulator must not serve the program that
// loaded it, which then sees no device: on Windows, a program outside the simulator's own
// folder, which found the DLL in its working directory or on PATH while meaning the maker's.
bool SimHostRefuses();

// Writes the UTF-8 text, its line end included, to standard error: to a Windows console as
// the characters it holds, everywhere else (a file, a pipe) as its bytes.
void SimHostWriteError(const std::string& text);

#endif  // QRT_SIM_HOST_H
