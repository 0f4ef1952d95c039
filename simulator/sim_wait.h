// The run's one wait budget, and the waits on another program that it bounds.
#ifndef QRT_SIM_WAIT_H
#define QRT_SIM_WAIT_H

#include <cstddef>
#include <string>

#include "sim_file.h"

// sim_wait.cpp: the run's one wait budget, shared by every wait on another program (a lock, a
// FIFO's other end, a file Windows keeps open for a moment), so that none adds up past it.
constexpr int kSimWaitMs = 3000;
void SimWaitReset();  // the whole budget again, as for a new run (the tests' runs)
// Pauses before try number *tries + 1: a short pause, growing, within what is left of the
// budget; false, without a pause, once the budget is spent.
bool SimWaitPause(int* tries);
std::string SimWaitSaid(const char* what);  // what, then " for 3 s"
// Calls attempt until it answers anything but kWouldBlock, pausing between tries within the
// budget; its last answer.
template <typename Attempt>
SimGot SimTryWithin(Attempt attempt) {
    int tries = 0;
    SimGot got = attempt();
    while (got == SimGot::kWouldBlock) {
        if (!SimWaitPause(&tries)) {
            break;
        }
        got = attempt();
    }
    return got;
}
// Opens path, trying again within the budget while the open would block.
SimGot SimOpenWaiting(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// Reads h to its end, or limit + 1 bytes at most, waiting for a pipe's writer within the
// budget; false with *why "nothing written to it for 3 s" when it ran out.
bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why);
// Writes all the bytes, waiting for a pipe's reader within the budget; false with *why "no
// program reads it for 3 s" when it ran out.
bool SimWriteAll(SimHandle h, const std::string& bytes, std::string* why);

#endif  // QRT_SIM_WAIT_H
