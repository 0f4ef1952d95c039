// What the devices store, kept in the state file: read again whenever the file has changed,
// so that every program sees what another has just set, and changed one call at a time under
// the file's lock, so that programs at the same time lose none of each other's changes and a
// program killed at any point has lost nothing that a returned call set.
#include "sim_store.h"

#include <algorithm>

namespace {

const char kNotKept[] = "; settings are not kept";

struct Store {
    bool file;         // the records follow the file; otherwise they live in memory only
    std::string path;  // as given, for messages
    bool read;         // records hold what the file named by id held
    SimFileId id;
    SimHandle kept = kSimNoHandle;  // that file, where it stays open
    std::vector<SimRecord> records;
};

Store g_store{};

void Forget() {
    SimCloseFile(g_store.kept);
    g_store.kept = kSimNoHandle;
    g_store.id = SimFileId{};
}

// From now on the records live in memory only. Unless keep, they are what was configured.
void GiveUp(const std::string& message, bool keep) {
    SimComplain(message);
    g_store.file = false;
    Forget();
    if (!keep) {
        g_store.records.clear();
    }
}

// The file replaced, set aside or locked: the state file itself when a link names it.
std::string Target() {
    return SimFollowLinks(g_store.path);
}

bool Lock(SimHandle* lock) {
    const std::string name = Target() + ".lock";
    std::string error;
    const SimLocked got = SimMakeParents(name, &error)
                              ? SimLockFile(name, kSimLockWaitMs, lock, &error)
                              : SimLocked::kFailed;
    if (got == SimLocked::kBusy) {
        error =
            name + ": locked by another program for " + SimDecimal(kSimLockWaitMs / 1000) + " s";
    }
    if (got != SimLocked::kHeld) {
        GiveUp(error + kNotKept, true);
    }
    return got == SimLocked::kHeld;
}

// Renames a damaged state file out of the way; the lock is held.
bool SetAside(const std::string& problem) {
    const std::string from = Target();
    const std::string aside = from + ".damaged";
    std::string why;
    if (!SimRenameFile(from, aside, &why)) {
        GiveUp(problem + "; " + from + ": cannot rename to " + aside + ": " + why + kNotKept,
               false);
        return false;
    }
    SimComplain(problem + "; set aside as " + aside);
    Forget();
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
    const SimGot got = SimReadFile(st.path, kSimStateMaxBytes, &bytes, &st.id, &st.kept, &error);
    if (got == SimGot::kMissing) {
        st.records.clear();
        st.read = true;
        return true;
    }
    if (got != SimGot::kOpened) {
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
    if (locked) {
        return SetAside(problem);
    }
    // Set aside under the lock, if it is still there then.
    SimHandle lock = kSimNoHandle;
    if (!Lock(&lock)) {
        return false;
    }
    const bool ok = Refresh(true);
    SimUnlockFile(lock);
    return ok;
}

SimRecord* Find(int32_t serial) {
    std::vector<SimRecord>& all = g_store.records;
    const auto r = std::find_if(all.begin(), all.end(),
                                [serial](const SimRecord& x) { return x.serial == serial; });
    return r != all.end() ? &*r : nullptr;
}

SimStored Current(int32_t serial, const SimSettings& defaults) {
    if (const SimRecord* r = Find(serial)) {
        return r->stored;
    }
    SimStored st{};
    st.settings = defaults;
    return st;
}

// Applies change to the record as it stands; false when that leaves it as it was.
bool Apply(int32_t serial, const SimSettings& defaults,
           const std::function<void(SimStored&)>& change) {
    const SimStored before = Current(serial, defaults);
    SimStored after = before;
    change(after);
    if (SimStoredEqual(after, before)) {
        return false;
    }
    if (SimRecord* r = Find(serial)) {
        r->stored = after;
    } else {
        g_store.records.push_back(SimRecord{serial, after});
    }
    return true;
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
    } else if (!SimReplaceFile(Target(), text, &g_store.id, &g_store.kept, &error)) {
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
    SimHandle lock = kSimNoHandle;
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
    SimUnlockFile(lock);
}

void SimStoreClose() {
    Forget();
    g_store = Store{};
}

SimStored SimStoreRead(int32_t serial, const SimSettings& defaults) {
    Refresh(false);
    return Current(serial, defaults);
}

void SimStoreChange(int32_t serial, const SimSettings& defaults,
                    const std::function<void(SimStored&)>& change) {
    Refresh(false);
    SimHandle lock = kSimNoHandle;
    if (!Apply(serial, defaults, change) || !g_store.file || !Lock(&lock)) {
        return;
    }
    // Another program may have changed the file since it was read.
    const bool file = Refresh(true);
    if (Apply(serial, defaults, change) && file) {
        Write();
    }
    SimUnlockFile(lock);
}
