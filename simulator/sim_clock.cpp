// The simulator's one time source, which the unit tests replace with a clock of their own.
#include <chrono>

#include "sim.h"

namespace {

SimClock g_clock = nullptr;

}  // namespace

int64_t SimNowMilliseconds() {
    if (g_clock != nullptr) {
        return g_clock();
    }
    // The system clock, since a ramp started by one run is read by later runs.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

void SimSetClock(SimClock clock) {
    g_clock = clock;
}
