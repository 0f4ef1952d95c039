// Whole files for the state file and its lock, over the platform's calls: what is read, locked
// or replaced is checked to be a regular file first, and a file replaced is never left half
// written, as the new one is written under another name and renamed over it.
#include <chrono>
#include <filesystem>
#include <thread>

#include "sim_store.h"

namespace {

constexpr int kMaxTemporary = 100;  // names tried for a temporary file
constexpr int kMaxDepth = 256;      // of directories created in one go

// "path: what: why", or what is there when it is no regular file.
std::string Problem(const std::string& path, SimGot got, const char* what, const std::string& why) {
    return path + (got == SimGot::kNotRegular ? ": not a regular file but " : what) + why;
}

// The directory part of path, "" when it has none; a root stays itself.
std::string Parent(const std::string& path) {
    const size_t sep = path.find_last_of(kSimSeparators, path.find_last_not_of(kSimSeparators));
    if (sep == std::string::npos) {
        return "";
    }
    const size_t end = path.find_last_not_of(kSimSeparators, sep);
    return path.substr(0, end == std::string::npos ? 1 : end + 1);
}

bool MakeDirectories(const std::string& dir, int depth, std::string* error) {
    SimMade made = SimMakeDirectory(dir, error);
    const std::string parent = Parent(dir);
    if (made == SimMade::kNoParent && depth < kMaxDepth && !parent.empty() && parent != dir &&
        MakeDirectories(parent, depth + 1, error)) {
        made = SimMakeDirectory(dir, error);
    }
    return made == SimMade::kMade;
}

}  // namespace

void SimRetry(int wait_ms, int pause_ms, const std::function<bool()>& again) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (again() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

SimGot SimReadFile(const std::string& path, size_t limit, std::string* bytes, SimFileId* id,
                   SimHandle* kept, std::string* error) {
    bytes->clear();
    *id = SimFileId{};
    SimCloseFile(*kept);
    *kept = kSimNoHandle;
    SimHandle h = kSimNoHandle;
    std::string why;
    SimGot got = SimOpenFile(path, SimOpenFor::kRead, &h, &why);
    if (got == SimGot::kOpened) {
        if (SimReadAll(h, limit, bytes, &why) && SimFileIdOf(h, id, &why)) {
            *kept = SimKeep(h);
            return got;
        }
        SimCloseFile(h);
        *id = SimFileId{};
        got = SimGot::kFailed;
    }
    *error = Problem(path, got, ": cannot read state: ", why);
    return got;
}

bool SimSameFile(const std::string& path, const SimFileId& id) {
    SimFileId now{};
    return SimFileIdAt(path, &now) && now == id;
}

SimLocked SimLockFile(const std::string& path, int wait_ms, SimHandle* lock, std::string* error) {
    SimHandle h = kSimNoHandle;
    std::string why;
    const SimGot got = SimOpenFile(path, SimOpenFor::kLock, &h, &why);
    if (got != SimGot::kOpened) {
        *error = Problem(path, got, ": cannot open lock: ", why);
        return SimLocked::kFailed;
    }
    // Polled, so that the wait has a bound.
    SimLocked locked = SimLocked::kBusy;
    SimRetry(wait_ms, 2, [&] {
        locked = SimTryLock(h, &why);
        return locked == SimLocked::kBusy;
    });
    if (locked == SimLocked::kHeld) {
        *lock = h;
        return locked;
    }
    SimCloseFile(h);
    if (locked == SimLocked::kFailed) {
        *error = path + ": cannot lock: " + why;
    }
    return locked;
}

bool SimReplaceFile(const std::string& path, const std::string& bytes, SimFileId* id,
                    SimHandle* kept, std::string* error) {
    static unsigned counter = 0;
    std::string temporary;
    std::string why;
    SimHandle h = kSimNoHandle;
    SimGot got = SimGot::kTaken;
    for (int i = 0; i < kMaxTemporary && got == SimGot::kTaken; ++i) {
        temporary = path + ".tmp." + SimDecimal(SimProcessId()) + "." + SimDecimal(counter++);
        got = SimOpenFile(temporary, SimOpenFor::kCreate, &h, &why);
    }
    if (got != SimGot::kOpened) {
        *error = temporary + ": cannot create: " + why;
        return false;
    }
    SimKeepMode(path, h);
    SimFileId written{};
    const bool ok = SimWriteAll(h, bytes, &why) && SimFileIdOf(h, &written, &why);
    h = SimKeep(h);
    if (!ok || !SimRenameFile(temporary, path, &why)) {
        SimCloseFile(h);
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
        *error = path + ": cannot write state: " + why;
        return false;
    }
    SimCloseFile(*kept);
    *kept = h;
    *id = written;
    return true;
}

bool SimMakeParents(const std::string& path, std::string* error) {
    const std::string dir = Parent(path);
    return dir.empty() || MakeDirectories(dir, 0, error);
}
