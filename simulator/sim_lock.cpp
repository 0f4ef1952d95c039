// The lock every change takes: the file <state>.lock, locked against every other program that
// opens it, Linux or Windows (under Wine). It stays once made: a lock file deleted while
// programs run locks nobody out of the one made after it, and a change may then be lost. No
// lock is ever waited for beyond the run's budget, and nothing is written without it.
#include "sim_file.h"
#include "sim_path.h"
#include "sim_store.h"
#include "sim_wait.h"

namespace {

const char kOpenLock[] = ": cannot open lock: ";

// Opens the regular file at name to lock it, creating it and its folders where missing; a
// device node or FIFO there is never opened, and a link there fails to open. "" when open.
std::string Open(const std::string& name, SimHandle* lock) {
    SimFileInfo there{};
    std::string why;
    const SimGot seen = SimStat(name, true, &there, &why);
    if (seen == SimGot::kOk && there.kind != kSimLink && there.kind != nullptr) {
        return SimNotRegular(name, there);
    }
    if (seen != SimGot::kOk && seen != SimGot::kMissing) {
        return name + kOpenLock + why;
    }
    std::string error;
    if (seen == SimGot::kMissing) {
        const bool made = SimMakeFolders(name, &error);
        if (!made) {
            return error;
        }
    }
    const SimGot opened = SimOpenWaiting(name, SimOpenFor::kLock, lock, &why);
    return opened == SimGot::kOk ? "" : name + kOpenLock + why;
}

}  // namespace

std::string SimLockTake(const std::string& name, SimHandle* lock) {
    *lock = kSimNoHandle;
    const std::string error = Open(name, lock);
    if (!error.empty()) {
        return error;
    }
    std::string why;
    const SimGot got = SimTryWithin([&] { return SimTryLock(*lock, &why); });
    if (got == SimGot::kOk) {
        return "";
    }
    SimCloseFile(*lock);
    *lock = kSimNoHandle;
    if (got == SimGot::kWouldBlock) {
        return name + ": " + SimWaitSaid("locked by another program");
    }
    return name + ": cannot lock: " + why;
}

void SimLockRelease(SimHandle lock) {
    SimCloseFile(lock);
}
