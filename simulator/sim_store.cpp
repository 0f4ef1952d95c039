// What the devices store, kept in the state file: read again whenever it has changed, and
// changed one call at a time under its lock. Only a regular file is read, locked, replaced or
// set aside.
#include "sim_store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const char kNotKept[] = "; settings are not kept";
constexpr int kMaxDepth = 256;      // of directories created in one go
constexpr int kMaxTemporary = 100;  // names tried for a temporary file

struct Store {
    std::string path;               // as given; "" when the records live in memory only
    SimFileId id;                   // of the file the records came from; all 0 for none (yet)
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
    g_store.path.clear();
    Forget();
    if (!keep) {
        g_store.records.clear();
    }
}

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

// Creates the directory path lies in, and those it lies in, where missing.
bool MakeParents(const std::string& path, int depth, std::string* error) {
    const std::string dir = Parent(path);
    if (dir.empty() || dir == path) {
        return true;
    }
    SimMade made = SimMakeDirectory(dir, error);
    if (made == SimMade::kNoParent && depth < kMaxDepth && MakeParents(dir, depth + 1, error)) {
        made = SimMakeDirectory(dir, error);
    }
    return made == SimMade::kMade;
}

// Locks the file at name against other programs, waiting a few seconds at most; "" when it
// is held, else what went wrong.
std::string LockFile(const std::string& name, SimHandle* lock) {
    std::string why;
    if (!MakeParents(name, 0, &why)) {
        return why;
    }
    SimHandle h = kSimNoHandle;
    const SimGot opened = SimOpenFile(name, SimOpenFor::kLock, &h, &why);
    if (opened != SimGot::kOpened) {
        return Problem(name, opened, ": cannot open lock: ", why);
    }
    // Polled, so that the wait has a bound.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSimLockWaitMs);
    SimLocked got;
    while ((got = SimTryLock(h, &why)) == SimLocked::kBusy &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (got == SimLocked::kHeld) {
        *lock = h;
        return "";
    }
    SimCloseFile(h);
    return got == SimLocked::kBusy ? name + ": locked by another program for " +
                                         SimDecimal(kSimLockWaitMs / 1000) + " s"
                                   : name + ": cannot lock: " + why;
}

// Renames a damaged state file out of the way; the lock is held.
bool SetAside(const std::string& problem) {
    const std::string from = SimFollowLinks(g_store.path);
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
    return true;
}

void Update(const std::function<bool()>& apply);

// Brings the records up to date with the file: without the lock, if it has changed since it
// was read; under the lock, always, as a change must apply to the file as it stands. False
// when the run keeps its settings in memory from now on.
bool Refresh(bool locked) {
    Store& st = g_store;
    if (st.path.empty()) {
        return false;
    }
    SimFileId now{};
    if (!locked && SimFileIdAt(st.path, &now) && now == st.id) {
        return true;
    }
    Forget();
    SimHandle h = kSimNoHandle;
    std::string bytes;
    std::string why;
    const SimGot got = SimOpenFile(st.path, SimOpenFor::kRead, &h, &why);
    if (got == SimGot::kMissing) {
        st.records.clear();
        return true;
    }
    if (got != SimGot::kOpened || !SimReadAll(h, kSimStateMaxBytes, &bytes, &why) ||
        !SimFileIdOf(h, &st.id, &why)) {
        SimCloseFile(h);
        GiveUp(Problem(st.path, got, ": cannot read state: ", why) + kNotKept, false);
        return false;
    }
    st.kept = SimKeep(h);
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
        return true;
    }
    if (locked) {
        return SetAside(problem);
    }
    // Set aside under the lock, if it is still there then.
    Update([] { return false; });
    return !g_store.path.empty();
}

SimRecord* Find(int32_t serial) {
    std::vector<SimRecord>& all = g_store.records;
    const auto r = std::find_if(all.begin(), all.end(),
                                [serial](const SimRecord& x) { return x.serial == serial; });
    return r != all.end() ? &*r : nullptr;
}

// The device's record, else its power-on state from its configured defaults.
SimStored Current(const SimDevice& d) {
    const SimRecord* r = Find(d.serial);
    return r != nullptr ? r->stored : SimStored{d.defaults, SimRun::kNone, 0, false, SimSettings{}};
}

// Applies change to the record as it stands; false when that leaves it as it was.
bool Apply(const SimDevice& d, const std::function<void(SimStored&)>& change) {
    const SimStored before = Current(d);
    SimStored after = before;
    change(after);
    if (SimStoredEqual(after, before)) {
        return false;
    }
    if (SimRecord* r = Find(d.serial)) {
        r->stored = after;
    } else {
        g_store.records.push_back(SimRecord{d.serial, after});
    }
    return true;
}

// Writes the records to a new file of a unique name beside the file, created exclusively with
// its mode, then renames that over it; the lock is held. "" when done, else what went wrong.
std::string Write() {
    const std::string text = SimFormatState(g_store.records);
    if (text.size() > kSimStateMaxBytes) {
        // The next run would refuse the file.
        return g_store.path + ": would grow beyond " + SimDecimal(kSimStateMaxBytes) + " bytes";
    }
    static unsigned counter = 0;
    const std::string path = SimFollowLinks(g_store.path);
    std::string temporary;
    std::string why;
    SimHandle h = kSimNoHandle;
    SimGot got = SimGot::kTaken;
    for (int i = 0; i < kMaxTemporary && got == SimGot::kTaken; ++i) {
        temporary = path + ".tmp." + SimDecimal(SimProcessId()) + "." + SimDecimal(counter++);
        got = SimOpenFile(temporary, SimOpenFor::kCreate, &h, &why);
    }
    if (got != SimGot::kOpened) {
        return temporary + ": cannot create: " + why;
    }
    SimFileId written{};
    const bool ok = SimWriteAll(h, path, text, &why) && SimFileIdOf(h, &written, &why);
    h = SimKeep(h);
    if (!ok || !SimRenameFile(temporary, path, &why)) {
        SimCloseFile(h);
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
        return path + ": cannot write state: " + why;
    }
    Forget();
    g_store.kept = h;
    g_store.id = written;
    return "";
}

// One complete update: lock, read the file again, apply, and write when apply says that it
// changed the records.
void Update(const std::function<bool()>& apply) {
    SimHandle lock = kSimNoHandle;
    std::string error = LockFile(SimFollowLinks(g_store.path) + ".lock", &lock);
    if (error.empty()) {
        // Another program may have changed the file since it was read.
        const bool file = Refresh(true);
        if (apply() && file) {
            error = Write();
        }
        SimCloseFile(lock);
    }
    if (!error.empty()) {
        GiveUp(error + kNotKept, true);
    }
}

}  // namespace

void SimStoreOpen(const std::string& path, bool power_cycle) {
    Forget();
    g_store = Store{};
    g_store.path = path;
    // Only the simulator's own file is power-cycled.
    if (power_cycle && Refresh(false)) {
        Update([] {
            const std::vector<SimRecord> before = g_store.records;
            SimPowerCycle(&g_store.records);
            return SimFormatState(g_store.records) != SimFormatState(before);
        });
    }
}

SimStored SimStoredOf(const SimDevice& d) {
    Refresh(false);
    return Current(d);
}

void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change) {
    Refresh(false);
    if (Apply(d, change) && !g_store.path.empty()) {
        Update([&] { return Apply(d, change); });
    }
}
