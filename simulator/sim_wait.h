// sim_wait.cpp: the run's one wait budget, shared by every wait on another program (a lock, a
// FIFO's other end, a file Windows keeps open for a moment), so that none adds up past it: wall
// time, the tries counted with the pauses between them.
#ifndef QRT_SIM_WAIT_H
#define QRT_SIM_WAIT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim_file.h"

constexpr int kSimWaitMs = 3000;
void SimWaitReset();  // the whole budget again, as for a new run (the tests' runs)
// The clock the budget is drawn on and the pause between tries, which tests replace with one
// that moves only when they say; null: the monotonic clock and a sleep again.
void SimWaitUseClock(int64_t (*now_ns)(), void (*pause_ns)(int64_t ns));
// What was waited for, and how long the last wait that ran out took: "what for 3 s" when it
// began with the whole budget.
std::string SimWaitSaid(const char* what);
// Calls attempt until it answers anything but kWouldBlock, pausing between tries within the
// budget; its last answer.
SimGot SimTryWithin(const std::function<SimGot()>& attempt);
// Opens path, trying again within the budget while the open would block.
SimGot SimOpenWaiting(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// Reads h to its end, or limit + 1 bytes at most, waiting for a pipe's writer within the
// budget; false with *why "nothing written to it for 3 s" when it ran out.
bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why);
// Writes all the bytes, waiting for a pipe's reader within the budget: kWouldBlock with *why "no
// program reads it for 3 s" when it ran out.
SimGot SimWriteAll(SimHandle h, const std::string& bytes, std::string* why);

#endif  // QRT_SIM_WAIT_H
