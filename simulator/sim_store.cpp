// What the devices store, kept in the state file: read again whenever it has changed, changed
// one call at a time under its lock; only a regular file is read, locked, replaced or set aside.
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "sim.h"
#include "sim_file.h"

namespace {

const char kNotKept[] = "; settings are not kept";
const char kNotRegular[] = ": not a regular file but ";  // then what is there
constexpr int kMaxDepth = 256;                           // of directories created in one go
constexpr int kMaxTemporary = 100;                       // names tried for a temporary file
// How far past the last version's time a new one's goes, tried in turn where times are coarse.
constexpr uint64_t kTimeSteps[] = {1, 1000, 1000000, 1000000000, 2000000000};

enum class Fresh { kOk, kDamaged, kGone };

struct Store {
    std::string path;       // as given; "" when the records live in memory only
    SimFileInfo file;       // of the version the records came from; id all 0 for none
    std::string damage;     // why that version is damaged; "" when it is not
    bool damage_said;       // this run has said so
    bool swept;             // leftover temporaries were removed this run
    int64_t process, next;  // of this run's temporary names
    std::vector<SimRecord> records;
};

Store g_store{};

// From now on the records live in memory only. Unless keep, they are what was configured.
Fresh GiveUp(const std::string& message, bool keep) {
    SimComplain(message + kNotKept);
    g_store.path.clear();
    g_store.records.resize(keep ? g_store.records.size() : 0);
    return Fresh::kGone;
}

// The folder path lies in, "." when it names none; a root stays itself.
std::string Folder(const std::string& path) {
    const std::string dir = std::filesystem::u8path(path).parent_path().u8string();
    return dir.empty() ? "." : dir;
}

// Creates the folder path lies in, and those it lies in, where missing.
bool MakeParents(const std::string& path, int depth, std::string* error) {
    const std::string dir = Folder(path);
    std::string why;
    SimGot made = dir == path ? SimGot::kOpened : SimMakeDirectory(dir, &why);
    if (made == SimGot::kMissing && depth < kMaxDepth && MakeParents(dir, depth + 1, error)) {
        made = SimMakeDirectory(dir, &why);
    }
    *error = dir + ": cannot create directory: " + why;
    return made == SimGot::kOpened;
}

// Locks the file at name against other programs within a few seconds: "" when held, else why
// not. A lock file replaced while this run waited locks nobody out, so the new one is taken.
std::string Lock(const std::string& name, SimHandle* lock) {
    const auto deadline = SimClock::now() + std::chrono::milliseconds(kSimLockWaitMs);
    SimLocked got = SimLocked::kBusy;
    std::string why;
    while (got == SimLocked::kBusy && SimClock::now() < deadline) {
        SimGot opened = SimOpenFile(name, SimOpenFor::kLock, lock, &why);
        if (opened == SimGot::kMissing && !MakeParents(name, 0, &why)) {
            return why;
        }
        opened =
            opened == SimGot::kMissing ? SimOpenFile(name, SimOpenFor::kLock, lock, &why) : opened;
        if (opened != SimGot::kOpened) {
            return name + (opened == SimGot::kNotRegular ? kNotRegular : ": cannot open lock: ") +
                   why;
        }
        const auto try_lock = [&] { return SimTryLock(*lock, &why); };
        if ((got = SimRetry(deadline, 2, try_lock)) == SimLocked::kHeld &&
            SimSameFile(*lock, name)) {
            return "";
        }
        SimCloseFile(*lock);
        *lock = kSimNoHandle;
        got = got == SimLocked::kHeld ? SimLocked::kBusy : got;
    }
    return got == SimLocked::kFailed
               ? name + ": cannot lock: " + why
               : name + ": locked by another program for " + SimSeconds(kSimLockWaitMs);
}

// Reads the file at path again when one stat says it changed; a damaged file counts as none.
Fresh Refresh(const std::string& path) {
    Store& st = g_store;
    SimFileInfo info{};
    std::string why;
    if (st.path.empty()) {
        return Fresh::kGone;
    }
    SimGot got = SimStat(path, false, &info, &why);
    if (got == SimGot::kOpened && info.kind == nullptr && info.id == st.file.id) {
        st.file = info;  // with a mode given since
        return st.damage.empty() ? Fresh::kOk : Fresh::kDamaged;
    }
    st.records.clear();
    st.file = SimFileInfo{};
    st.damage.clear();
    if (got == SimGot::kMissing) {
        return Fresh::kOk;
    }
    // Opened only once it is known to be a regular file.
    SimHandle h = kSimNoHandle;
    std::string bytes;
    const auto open = [&] { return SimOpenFile(path, SimOpenFor::kRead, &h, &why); };
    got = info.kind != nullptr ? (why = info.kind, SimGot::kNotRegular) : got;
    const bool read = got == SimGot::kOpened &&
                      (got = SimRetry(kSimOpenRetryMs, open)) == SimGot::kOpened &&
                      SimReadAll(h, kSimStateMaxBytes, &bytes, &why) && SimStatOf(h, &info, &why);
    SimCloseFile(h);
    if (!read) {
        const char* what = got == SimGot::kNotRegular ? kNotRegular : ": cannot read state: ";
        return GiveUp(path + what + why, false);
    }
    if (!SimIsStateText(bytes)) {
        const std::string first = bytes.substr(0, bytes.find_first_of("\r\n"));
        return GiveUp(path + ": not a state file, its first line is " + SimQuotedStart(first),
                      false);
    }
    st.file = info;
    st.damage_said = false;
    const auto power_on = [](int32_t serial) {
        const auto is = [&](const SimDevice& d) { return d.serial == serial; };
        const SimDevice* d = SimFind(SimGlobal().config.devices, is);
        return d != nullptr ? d->defaults : SimSettings{};
    };
    if (bytes.size() > kSimStateMaxBytes) {
        st.damage = st.path + ": larger than " + SimDecimal(kSimStateMaxBytes) + " bytes";
    } else if (!SimParseState(bytes, st.path, power_on, &st.records, &st.damage)) {
        st.records.clear();
    }
    return st.damage.empty() ? Fresh::kOk : Fresh::kDamaged;
}

// Without the lock: a damaged file is said once, and left for the next change to set aside.
void Look() {
    if (Refresh(g_store.path) == Fresh::kDamaged && !g_store.damage_said) {
        g_store.damage_said = true;
        SimComplain(g_store.damage + "; set aside at the next change");
    }
}

// Renames a damaged state file out of the way; the lock is held.
Fresh SetAside(const std::string& path) {
    const std::string aside = path + ".damaged";
    const std::string problem = g_store.damage_said ? g_store.path : g_store.damage;
    std::string why;
    if (SimRetry(kSimRenameRetryMs, [&] { return SimRenameFile(path, aside, &why); }) !=
        SimGot::kOpened) {
        return GiveUp(problem + "; " + path + ": cannot rename to " + aside + ": " + why, false);
    }
    SimComplain(problem + (g_store.damage_said ? ": " : "; ") + "set aside as " + aside);
    g_store.file = SimFileInfo{};
    g_store.damage.clear();
    return Fresh::kOk;
}

// Removes what runs killed before renaming their new file left beside it: regular files named
// <state>.tmp.<number>.<number>, whose writer held the lock as this one does now.
void Sweep(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string prefix = fs::u8path(path).filename().u8string() + ".tmp.";
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(Folder(path)), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        const std::string rest = name.substr(std::min(prefix.size(), name.size()));
        const size_t dot = rest.find('.');
        if (name.compare(0, prefix.size(), prefix) == 0 && dot > 0 && dot + 1 < rest.size() &&
            rest.find_first_not_of("0123456789.") == std::string::npos &&
            rest.find('.', dot + 1) == std::string::npos &&
            it->symlink_status(ec).type() == fs::file_type::regular) {
            fs::remove(it->path(), ec);
        }
        ec.clear();
    }
}

// Writes the records to a new file of a unique name beside path, created exclusively, and
// renames that over it; the lock is held. "" when done, else what went wrong.
std::string Write(const std::string& path) {
    Store& st = g_store;
    const std::string text = SimFormatState(st.records);
    if (text.size() > kSimStateMaxBytes) {  // the next run would refuse the file
        return st.path + ": would grow beyond " + SimDecimal(kSimStateMaxBytes) + " bytes";
    }
    if (st.process == 0) {
        // Not by process id alone: in a container every run may be process 1.
        st.process = static_cast<int64_t>(SimProcessId());
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint64_t seed = std::random_device{}() ^ static_cast<uint64_t>(now);
        st.next = static_cast<int64_t>(seed % 1000000000000);
    }
    std::string temporary;
    std::string why = "every name tried is taken";
    SimHandle h = kSimNoHandle;
    SimGot got = SimGot::kTaken;
    for (int i = 0; i < kMaxTemporary && got == SimGot::kTaken; ++i) {
        temporary = path + ".tmp." + SimDecimal(st.process) + "." + SimDecimal(st.next++);
        got = SimOpenFile(temporary, SimOpenFor::kCreate, &h, &why);
    }
    if (got != SimGot::kOpened) {
        return temporary + ": cannot create: " + why;
    }
    // Timed after the last version, or a reader may take it for that one where times are coarse.
    SimFileInfo now{};
    bool ok = SimWriteAll(h, text, &why) && SimStatOf(h, &now, &why);
    const uint64_t last = st.file.id[3];
    const bool first = st.file.id == SimFileId{};
    for (size_t i = 0; ok && !first && now.id[3] <= last && i < std::size(kTimeSteps); ++i) {
        ok = SimSetTime(h, last + kTimeSteps[i], &why) && SimStatOf(h, &now, &why);
    }
    if (ok && !first) {
        SimGiveOwner(h, now, st.file);
        std::tie(now.mode, now.uid, now.gid) = std::tie(st.file.mode, st.file.uid, st.file.gid);
    }
    SimCloseFile(h);
    if (!ok || SimRetry(kSimRenameRetryMs, [&] { return SimRenameFile(temporary, path, &why); }) !=
                   SimGot::kOpened) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
        return path + ": cannot write state: " + why;
    }
    st.file = now;
    return "";
}

// One complete update: lock, bring the records up to date, apply, write if apply changed them.
void Update(const std::function<bool()>& apply) {
    const std::string path = SimFollowLinks(g_store.path);
    SimHandle lock = kSimNoHandle;
    std::string error = Lock(path + ".lock", &lock);
    if (!error.empty()) {
        GiveUp(error, true);
        apply();  // in memory, as the device would answer
        return;
    }
    // A lock file deleted while another program held it would let two in at once. Ours take
    // the folder only while they hold a lock file in it; another holder is none of ours.
    SimHandle folder = SimOpenFolder(Folder(path));
    const auto lock_folder = [&] { return SimTryLock(folder, &error); };
    if (folder != kSimNoHandle && SimRetry(kSimLockWaitMs, lock_folder) != SimLocked::kHeld) {
        SimCloseFile(folder);
        folder = kSimNoHandle;
    }
    Fresh file = Refresh(path);
    file = file == Fresh::kDamaged ? SetAside(path) : file;
    if (!g_store.swept && file == Fresh::kOk) {
        g_store.swept = true;
        Sweep(path);
    }
    if (apply() && file == Fresh::kOk && !(error = Write(path)).empty()) {
        GiveUp(error, true);
    }
    SimCloseFile(folder);
    SimCloseFile(lock);
}

SimStored* Find(int32_t serial) {
    SimRecord* r = SimFind(g_store.records, [&](auto& x) { return x.serial == serial; });
    return r != nullptr ? &r->stored : nullptr;
}

// Applies change to the record (unless only asked whether it would); false if that changes nothing.
bool Apply(const SimDevice& d, const std::function<void(SimStored&)>& change, bool commit) {
    SimStored* r = Find(d.serial);
    SimStored after = r != nullptr ? *r : SimStored{d.defaults, SimRun::kNone, 0, false, {}};
    const SimStored before = after;
    change(after);
    const bool changed = !SimStoredEqual(after, before);
    if (changed && commit) {
        r != nullptr ? void(*r = after) : g_store.records.push_back(SimRecord{d.serial, after});
    }
    return changed;
}

// Powers the records off and on; false when that leaves them as they were.
bool PowerCycle() {
    std::vector<SimRecord> cycled = g_store.records;
    SimPowerCycle(&cycled);
    std::swap(cycled, g_store.records);
    return !std::equal(cycled.begin(), cycled.end(), g_store.records.begin(), g_store.records.end(),
                       [](const SimRecord& a, const SimRecord& b) {
                           return a.serial == b.serial && SimStoredEqual(a.stored, b.stored);
                       });
}

}  // namespace

void SimStoreOpen(const std::string& path, bool power_cycle) {
    g_store = Store{path, {}, "", false, false, 0, 0, {}};
    if (power_cycle) {
        Look();
        const std::vector<SimRecord> before = g_store.records;
        if (PowerCycle() && !g_store.path.empty()) {
            g_store.records = before;
            Update(PowerCycle);
        }
    }
}

SimStored SimStoredOf(const SimDevice& d) {
    Look();
    const SimStored* r = Find(d.serial);
    return r != nullptr ? *r : SimStored{d.defaults, SimRun::kNone, 0, false, {}};
}

void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change) {
    const Fresh file = Refresh(g_store.path);
    if (file == Fresh::kGone) {
        Apply(d, change, true);
    } else if (Apply(d, change, false)) {
        Update([&] { return Apply(d, change, true); });
    } else if (file == Fresh::kDamaged) {
        Look();
    }
}
