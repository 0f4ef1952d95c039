// The run's one wait budget, and the waits made of it: a lock held, a FIFO's other end, a file
// Windows keeps open for a moment. Every wait draws on the same few seconds of wall time, its
// tries counted with its pauses, so that no run waits longer in all, whatever other programs
// hold; the platform answers only "would block".
#include "sim_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim_file.h"
#include "sim_text.h"

namespace {

constexpr int64_t kBudgetNs = int64_t{kSimWaitMs} * 1000000;
// The first pause, doubled at each try up to the longest: a lock held a few tens of
// microseconds is taken soon after it is let go, and many waiters (each reading the versions
// committed meanwhile) do not crowd the one that holds it; a FIFO is asked 500 times a second.
constexpr int64_t kFirstPauseNs = 50000;
constexpr int64_t kLongestPauseNs = 2000000;

int64_t g_left_ns = kBudgetNs;
// Of the last wait that ran out: what was left of the budget as it began, and how long it took.
int64_t g_ran_out_left_ns = kBudgetNs;
int64_t g_ran_out_took_ns = kBudgetNs;

int64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RealPause(int64_t ns) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

int64_t (*g_now)() = RealNow;
void (*g_pause)(int64_t ns) = RealPause;

// "0.8 s", to a tenth.
std::string Tenths(int64_t ns) {
    const int64_t tenths = (ns + 50000000) / 100000000;
    return SimDecimal(tenths / 10) + "." + SimDecimal(tenths % 10) + " s";
}

struct SimWait {                   // one wait on another program
    int tries;                     // pauses made since the pauses were last short
    int64_t began_ns, counted_ns;  // as it began; up to where it is drawn from the budget
    int64_t left_ns;               // of the budget as it began
};

// Before its first try.
SimWait SimWaitBegin() {
    const int64_t now = g_now();
    return SimWait{0, now, now, g_left_ns};
}

// Pauses before the next try: a short pause, growing, within what is left of the budget; false,
// without a pause, once the budget is spent.
bool SimWaitPause(SimWait* w) {
    const int64_t now = g_now();
    g_left_ns -= now - w->counted_ns;
    w->counted_ns = now;
    if (g_left_ns <= 0) {
        g_ran_out_left_ns = w->left_ns;
        g_ran_out_took_ns = now - w->began_ns;
        return false;
    }
    const int64_t pause = std::min(kFirstPauseNs << std::min(w->tries, 5), kLongestPauseNs);
    ++w->tries;
    g_pause(std::min(pause, g_left_ns));
    return true;  // the pause counts with the try after it
}

// The wait ended without running out: the rest counts.
void SimWaitEnd(const SimWait& w) {
    if (w.counted_ns != w.began_ns) {  // it paused: the time since counts too
        g_left_ns -= g_now() - w.counted_ns;
    }
}

}  // namespace

void SimWaitReset() {
    g_left_ns = kBudgetNs;
}

void SimWaitUseClock(int64_t (*now_ns)(), void (*pause_ns)(int64_t ns)) {
    g_now = now_ns != nullptr ? now_ns : RealNow;
    g_pause = pause_ns != nullptr ? pause_ns : RealPause;
}

std::string SimWaitSaid(const char* what) {
    if (g_ran_out_left_ns >= kBudgetNs) {
        return what + (" for " + SimSeconds(kSimWaitMs));
    }
    const std::string rest = "the run's " + SimSeconds(kSimWaitMs) + " of waiting";
    if (g_ran_out_left_ns <= 0) {
        return what + (", " + rest + " spent already");
    }
    return what + (" for " + Tenths(g_ran_out_took_ns) + ", the rest of " + rest);
}

SimGot SimTryWithin(const std::function<SimGot()>& attempt) {
    SimWait w = SimWaitBegin();
    SimGot got = attempt();
    while (got == SimGot::kWouldBlock) {
        if (!SimWaitPause(&w)) {
            return got;
        }
        got = attempt();
    }
    SimWaitEnd(w);
    return got;
}

SimGot SimOpenWaiting(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why) {
    return SimTryWithin([&] { return SimOpenFile(path, how, h, why); });
}

bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why) {
    char buffer[65536];
    SimWait w = SimWaitBegin();
    bool ended = false;
    while (!ended && bytes->size() <= limit) {
        size_t n = 0;
        const SimGot got = SimRead(h, buffer, sizeof buffer, &n, why);
        if (got == SimGot::kWouldBlock) {
            if (!SimWaitPause(&w)) {
                *why = SimWaitSaid("nothing written to it");
                return false;
            }
            continue;
        }
        if (got != SimGot::kOk) {
            SimWaitEnd(w);
            return false;
        }
        ended = n == 0;
        bytes->append(buffer, n);
        w.tries = 0;  // the pauses short again
    }
    SimWaitEnd(w);
    return true;
}

SimGot SimWriteAll(SimHandle h, const std::string& bytes, std::string* why) {
    SimWait w = SimWaitBegin();
    for (size_t at = 0; at < bytes.size();) {
        size_t n = 0;
        const SimGot got = SimWrite(h, bytes.data() + at, bytes.size() - at, &n, why);
        if (got == SimGot::kWouldBlock) {
            if (!SimWaitPause(&w)) {
                *why = SimWaitSaid("no program reads it");
                return got;
            }
            continue;
        }
        if (got != SimGot::kOk) {
            SimWaitEnd(w);
            return got;
        }
        at += n;
    }
    SimWaitEnd(w);
    return SimGot::kOk;
}
