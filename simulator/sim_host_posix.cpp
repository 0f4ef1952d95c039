// The host program on POSIX systems: the simulator serves whichever program loads it, since
// only qrt-sim and the build tree's run path lead there, and its messages are bytes.
#include <cstdio>

#include "sim_host.h"

bool SimHostRefuses() {
    return false;
}

void SimHostWriteError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}
