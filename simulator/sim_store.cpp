// What the devices store, kept in the state file: read again whenever the file has changed,
// so that every program sees what another has just set, and changed one call at a time under
// the file's lock, so that programs at the same time lose none of each other's changes and a
// program killed at any point has lost nothing that a returned call set.
#include "sim_store.h"

namespace {

const char kNotKept[] = "; settings are not kept";

struct Store {
    bool file;         // the records follow the file; otherwise they live in memory only
    std::string path;  // as given, for messages
    bool read;         // records hold what the file named by id held
    SimFileId id;
    std::vector<SimRecord> records;
};

Store g_store{};

// From now on the records live in memory only. Unless keep, they are what was configured.
void GiveUp(const std::string& message, bool keep) {
    SimComplain(message);
    g_store.file = false;
    SimForgetFile(&g_store.id);
    if (!keep) {
        g_store.records.clear();
    }
}

constexpr int kMaxDepth = 256;  // of directories created in one go

// The directory part of path, "" when it has none; a root stays itself.
std::string Parent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && SimIsSeparator(path[end - 1])) {
        --end;
    }
    while (end > 0 && !SimIsSeparator(path[end - 1])) {
        --end;
    }
    while (end > 1 && SimIsSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

// Creates dir and the directories it lies in, where missing.
bool MakeDirectories(const std::string& dir, int depth, std::string* error) {
    switch (SimMakeDirectory(dir, error)) {
        case SimMade::kMade:
            return true;
        case SimMade::kFailed:
            return false;
        default:
            break;
    }
    const std::string parent = Parent(dir);
    if (depth == kMaxDepth || parent.empty() || parent == dir) {
        return false;
    }
    return MakeDirectories(parent, depth + 1, error) &&
           SimMakeDirectory(dir, error) == SimMade::kMade;
}

// The file replaced, set aside or locked: the state file itself when a link names it.
std::string Target() {
    return SimFollowLinks(g_store.path);
}

bool Lock(SimFileLock* lock) {
    const std::string name = Target() + ".lock";
    std::string error;
    const std::string dir = Parent(name);
    SimLocked got = SimLocked::kFailed;
    if (dir.empty() || MakeDirectories(dir, 0, &error)) {
        got = SimLockFile(name, kSimLockWaitMs, lock, &error);
    }
    if (got == SimLocked::kBusy) {
        error =
            name + ": locked by another program for " + SimDecimal(kSimLockWaitMs / 1000) + " s";
    }
    if (got != SimLocked::kHeld) {
        GiveUp(error + kNotKept, true);
    }
    return got == SimLocked::kHeld;
}

bool Refresh(bool locked);

// Renames a damaged state file out of the way, under the lock, if it is still there.
bool SetAside(const std::string& problem, bool locked) {
    if (!locked) {
        SimFileLock lock{};
        if (!Lock(&lock)) {
            return false;
        }
        const bool ok = Refresh(true);
        SimUnlockFile(&lock);
        return ok;
    }
    const std::string from = Target();
    const std::string aside = from + ".damaged";
    std::string error;
    if (!SimRenameFile(from, aside, &error)) {
        GiveUp(problem + "; " + error + kNotKept, false);
        return false;
    }
    SimComplain(problem + "; set aside as " + aside);
    SimForgetFile(&g_store.id);
    g_store.records.clear();
    g_store.read = true;
    return true;
}

// Brings the records up to date with the file: without the lock, if it has changed since it
// was read; under the lock, always, as a change must apply to the file as it stands. False
// when the run keeps its settings in memory from now on.
bool Refresh(bool locked) {
    Store& st = g_store;
    if (!st.file) {
        return false;
    }
    if (!locked && st.read && SimSameFile(st.path, st.id)) {
        return true;
    }
    std::string bytes;
    std::string error;
    switch (SimReadFile(st.path, kSimStateMaxBytes, &bytes, &st.id, &error)) {
        case SimRead::kMissing:
            st.records.clear();
            st.read = true;
            return true;
        case SimRead::kRead:
            break;
        default:
            GiveUp(error + kNotKept, false);
            return false;
    }
    if (!SimIsStateText(bytes)) {
        GiveUp(st.path + ": not a state file, its first line is " +
                   SimQuotedStart(bytes.substr(0, bytes.find_first_of("\r\n"))) + kNotKept,
               false);
        return false;
    }
    std::string problem;
    if (bytes.size() > kSimStateMaxBytes) {
        problem = st.path + ": larger than " + SimDecimal(kSimStateMaxBytes) + " bytes";
    } else if (SimParseState(bytes, st.path, &st.records, &problem)) {
        st.read = true;
        return true;
    }
    return SetAside(problem, locked);
}

SimRecord* Find(int32_t serial) {
    for (SimRecord& r : g_store.records) {
        if (r.serial == serial) {
            return &r;
        }
    }
    return nullptr;
}

SimStored Current(int32_t serial, const SimSettings& defaults) {
    if (const SimRecord* r = Find(serial)) {
        return r->stored;
    }
    SimStored st{};
    st.settings = defaults;
    return st;
}

void Put(int32_t serial, const SimStored& stored) {
    if (SimRecord* r = Find(serial)) {
        r->stored = stored;
    } else {
        g_store.records.push_back(SimRecord{serial, stored});
    }
}

// Writes the records over the file; the lock is held.
void Write() {
    const std::string text = SimFormatState(g_store.records);
    std::string error;
    if (text.size() > kSimStateMaxBytes) {
        // The next run would refuse the file.
        GiveUp(g_store.path + ": would grow beyond " + SimDecimal(kSimStateMaxBytes) + " bytes" +
                   kNotKept,
               true);
    } else if (!SimReplaceFile(Target(), text, &g_store.id, &error)) {
        GiveUp(error + kNotKept, true);
    }
}

}  // namespace

void SimStoreOpen(const std::string& path, bool power_cycle) {
    SimStoreClose();
    Store& st = g_store;
    st.path = path;
    st.file = !path.empty();
    // Only the simulator's own file is locked and power-cycled.
    SimFileLock lock{};
    if (!power_cycle || !Refresh(false) || !Lock(&lock)) {
        return;
    }
    if (Refresh(true)) {
        const std::vector<SimRecord> before = st.records;
        SimPowerCycle(&st.records);
        if (SimFormatState(st.records) != SimFormatState(before)) {
            Write();
        }
    }
    SimUnlockFile(&lock);
}

void SimStoreClose() {
    SimForgetFile(&g_store.id);
    g_store = Store{};
}

SimStored SimStoreRead(int32_t serial, const SimSettings& defaults) {
    Refresh(false);
    return Current(serial, defaults);
}

void SimStoreChange(int32_t serial, const SimSettings& defaults,
                    const std::function<void(SimStored&)>& change) {
    Refresh(false);
    SimStored after = Current(serial, defaults);
    change(after);
    if (SimStoredEqual(after, Current(serial, defaults))) {
        return;
    }
    SimFileLock lock{};
    if (!g_store.file || !Lock(&lock)) {
        Put(serial, after);
        return;
    }
    // Another program may have changed the file since it was read.
    const bool file = Refresh(true);
    after = Current(serial, defaults);
    change(after);
    if (!SimStoredEqual(after, Current(serial, defaults))) {
        Put(serial, after);
        if (file) {
            Write();
        }
    }
    SimUnlockFile(&lock);
}
