// The run's one wait budget, and the waits made of it: a lock held, a FIFO's other end, a file
// Windows keeps open for a moment. Every wait draws on the same few seconds, so that no run
// waits longer in all, whatever other programs hold; the platform answers only "would block".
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

}  // namespace

void SimWaitReset() {
    g_left_ns = kBudgetNs;
}

bool SimWaitPause(int* tries) {
    if (g_left_ns <= 0) {
        return false;
    }
    const int64_t pause = std::min(kFirstPauseNs << std::min(*tries, 5), kLongestPauseNs);
    ++*tries;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(pause, g_left_ns)));
    g_left_ns -= std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count();
    return true;
}

std::string SimWaitSaid(const char* what) {
    return what + (" for " + SimSeconds(kSimWaitMs));
}

SimGot SimOpenWaiting(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why) {
    return SimTryWithin([&] { return SimOpenFile(path, how, h, why); });
}

bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why) {
    char buffer[65536];
    int tries = 0;
    while (bytes->size() <= limit) {
        size_t n = 0;
        const SimGot got = SimRead(h, buffer, sizeof buffer, &n, why);
        if (got == SimGot::kWouldBlock) {
            if (!SimWaitPause(&tries)) {
                *why = SimWaitSaid("nothing written to it");
                return false;
            }
            continue;
        }
        if (got != SimGot::kOk) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes->append(buffer, n);
        tries = 0;
    }
    return true;
}

bool SimWriteAll(SimHandle h, const std::string& bytes, std::string* why) {
    int tries = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = 0;
        const SimGot got = SimWrite(h, bytes.data() + at, bytes.size() - at, &n, why);
        if (got == SimGot::kWouldBlock) {
            if (!SimWaitPause(&tries)) {
                *why = SimWaitSaid("no program reads it");
                return false;
            }
            continue;
        }
        if (got != SimGot::kOk) {
            return false;
        }
        at += n;
    }
    return true;
}
