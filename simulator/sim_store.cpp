// What the devices store, kept in the state file: read again whenever it has changed, changed
// one call at a time under the lock (sim_lock.cpp) by replacing the file (sim_replace.cpp). A
// damaged file is set aside by the first change; anything at the path but a state file is left
// as it is, and the run keeps its settings in memory.
#include "sim_store.h"

#include <algorithm>

#include "sim_device.h"
#include "sim_file.h"
#include "sim_path.h"
#include "sim_state_text.h"
#include "sim_text.h"
#include "sim_wait.h"

namespace {

const char kNotKept[] = "; settings are not kept";
constexpr int kMaxSetAside = 1000;  // damaged files beside the state file, set aside by name

struct Kept {
    SimRecord record;
    std::string text;  // its sections as written, "" until they are formatted again
};

struct Store {
    std::string path;        // as given; "" when the records live in memory only
    std::string target;      // the file it names, links followed: where the lock and the rest go
    SimFileInfo file;        // of the version the records came from; id all 0 for none
    std::string damage;      // why that version is damaged; "" when it is not
    bool damage_said;        // this run has said so
    std::vector<Kept> kept;  // by serial number
    std::vector<SimDevice> devices;  // as configured: the power-on settings of each serial
};

Store g_store{};

// From now on the records live in memory only; unless keep, they are what was configured.
void GiveUp(const std::string& message, bool keep) {
    SimComplain(message + kNotKept);
    g_store.path.clear();
    if (!keep) {
        g_store.kept.clear();
    }
}

// Where serial's record is kept, or would be.
std::vector<Kept>::iterator At(int32_t serial) {
    return std::lower_bound(g_store.kept.begin(), g_store.kept.end(), serial,
                            [](const Kept& k, int32_t s) { return k.record.serial < s; });
}

Kept* Find(int32_t serial) {
    const auto at = At(serial);
    return at != g_store.kept.end() && at->record.serial == serial ? &*at : nullptr;
}

// The file cannot be used: false, once said, and the run goes on in memory.
bool Unusable(const std::string& problem) {
    GiveUp(problem, false);
    return false;
}

// The records are those of a version found at the path (none: the file is missing), damaged
// when damage says why.
bool Keep(const SimFileInfo& file, std::vector<Kept> kept, const std::string& damage) {
    g_store.file = file;
    g_store.kept = std::move(kept);
    g_store.damage = damage;
    g_store.damage_said = false;
    return true;
}

// Brings the records up to date with the file at path unless one stat says it is still the
// version known; opens only a regular file. False when the file cannot be used.
bool Refresh(const std::string& path) {
    SimFileInfo info{};
    std::string why;
    const SimGot there = SimStat(path, false, &info, &why);
    if (there == SimGot::kMissing) {
        return Keep({}, {}, "");
    }
    if (there != SimGot::kOk) {
        return Unusable(path + ": cannot read state: " + why);
    }
    if (info.kind != nullptr) {
        return Unusable(SimNotRegular(path, info));
    }
    if (info.id == g_store.file.id) {
        g_store.file = info;  // the version known, with a mode given since
        return true;
    }
    SimHandle h = kSimNoHandle;
    std::string bytes;
    const SimGot opened = SimOpenWaiting(path, SimOpenFor::kRead, &h, &why);
    if (opened == SimGot::kMissing) {
        return Keep({}, {}, "");  // deleted since the stat
    }
    // The version read is the one the handle describes, whatever the stat saw.
    bool read = false;
    if (opened == SimGot::kOk) {
        read = SimReadAll(h, kSimStateMaxBytes, &bytes, &why);
    }
    if (read) {
        read = SimStatOf(h, &info, &why);
    }
    SimCloseFile(h);
    if (!read) {
        return Unusable(path + ": cannot read state: " + why);
    }
    if (!SimIsStateText(bytes)) {
        std::string_view rest;
        const std::string first(SimFirstLine(bytes, &rest));
        return Unusable(path + ": not a state file, its first line is " + SimQuotedStart(first));
    }
    std::vector<SimRecord> records;
    std::vector<Kept> kept;
    std::string damage;
    if (bytes.size() > kSimStateMaxBytes) {
        damage = g_store.path + ": larger than " + SimDecimal(kSimStateMaxBytes) + " bytes";
    } else if (SimParseState(bytes, g_store.path, g_store.devices, &records, &damage)) {
        kept.reserve(records.size());
        for (SimRecord& r : records) {
            kept.push_back(Kept{std::move(r), ""});
        }
    }
    return Keep(info, std::move(kept), damage);
}

// Without the lock: a damaged file is said once, and left for the next change to set aside.
void SayDamage() {
    if (!g_store.damage.empty() && !g_store.damage_said) {
        g_store.damage_said = true;
        SimComplain(g_store.damage + "; set aside at the next change");
    }
}

// Brings the records up to date without the lock; false when they live in memory only.
bool Look() {
    if (g_store.path.empty()) {
        return false;
    }
    return Refresh(g_store.path);
}

// Renames a damaged state file out of the way, the lock held, to the first of <path>.damaged,
// <path>.damaged.2 ... that no file holds, so that none set aside before is lost; false when
// it cannot be.
bool SetAside(const std::string& path) {
    const std::string problem = g_store.damage_said ? g_store.path : g_store.damage;
    std::string aside;
    std::string why;
    SimGot got = SimGot::kTaken;
    for (int n = 1; got == SimGot::kTaken && n <= kMaxSetAside; ++n) {
        aside = path + ".damaged" + (n > 1 ? "." + SimDecimal(n) : "");
        got = SimTryWithin([&] { return SimRenameFile(path, aside, false, &why); });
    }
    if (got != SimGot::kOk) {
        why = got == SimGot::kTaken ? "every name up to it is taken" : why;
        GiveUp(problem + "; " + path + ": cannot rename to " + aside + ": " + why, false);
        return false;
    }
    SimComplain(problem + (g_store.damage_said ? ": " : "; ") + "set aside as " + aside);
    g_store.file = SimFileInfo{};
    g_store.damage.clear();
    return true;
}

// The whole file: each record's sections as last formatted, only changed ones formatted again.
std::string Text() {
    size_t size = 256;
    for (Kept& k : g_store.kept) {
        if (k.text.empty()) {
            SimAppendRecord(k.text, k.record);
        }
        size += k.text.size();
    }
    std::string out;
    out.reserve(size);
    SimAppendStateStart(out);
    for (const Kept& k : g_store.kept) {
        out += k.text;
    }
    SimAppendStateEnd(out);
    return out;
}

// Writes the records over the file at path, the lock held.
void Write(const std::string& path) {
    const std::string text = Text();
    if (text.size() > kSimStateMaxBytes) {  // the next run would refuse the file
        GiveUp(g_store.path + ": would grow beyond " + SimDecimal(kSimStateMaxBytes) + " bytes",
               true);
        return;
    }
    std::string error;
    SimFileInfo now{};
    if (!SimReplace(path, text, g_store.file, &now, &error)) {
        GiveUp(error, true);
        return;
    }
    g_store.file = now;
}

// One complete update of the file: take the lock, bring the records up to date, set a damaged
// file aside, apply, write if apply changed them, let go. A change that cannot use the file (no
// lock, a file unusable or not set aside) is made in memory only.
void Update(const std::function<bool()>& apply) {
    const std::string path = g_store.target;
    SimHandle lock = kSimNoHandle;
    const std::string error = SimLockTake(path + ".lock", &lock);
    bool usable = error.empty();
    if (usable) {
        usable = Refresh(path);
    } else {
        GiveUp(error, true);
    }
    if (usable && !g_store.damage.empty()) {
        usable = SetAside(path);
    }
    const bool changed = apply();  // in memory too, as the device would answer
    if (usable && changed) {
        Write(path);
    }
    SimLockRelease(lock);
}

SimStored PowerOnState(const SimDevice& d) {
    return SimStored{d.defaults, SimRun::kNone, 0, false, {}};
}

// Applies change to the device's record (unless only asked whether it would); false if that
// changes nothing.
bool Apply(const SimDevice& d, const std::function<void(SimStored&)>& change, bool commit) {
    Kept* k = Find(d.serial);
    const SimStored before = k != nullptr ? k->record.stored : PowerOnState(d);
    SimStored after = before;
    change(after);
    const bool changed = !SimStoredEqual(after, before);
    if (!changed || !commit) {
        return changed;
    }
    if (k != nullptr) {
        *k = Kept{SimRecord{d.serial, after}, ""};
    } else {
        g_store.kept.insert(At(d.serial), Kept{SimRecord{d.serial, after}, ""});
    }
    return true;
}

// Powers every record off and on (unless only asked whether it would); false when that leaves
// them as they were.
bool PowerCycle(bool commit) {
    std::vector<SimRecord> records;
    for (const Kept& k : g_store.kept) {
        records.push_back(k.record);
    }
    SimPowerCycle(&records);
    const bool same = std::equal(records.begin(), records.end(), g_store.kept.begin(),
                                 g_store.kept.end(), [](const SimRecord& a, const Kept& b) {
                                     return a.serial == b.record.serial &&
                                            SimStoredEqual(a.stored, b.record.stored);
                                 });
    if (same || !commit) {
        return !same;
    }
    g_store.kept.clear();
    for (SimRecord& r : records) {
        g_store.kept.push_back(Kept{std::move(r), ""});
    }
    return true;
}

}  // namespace

void SimStoreOpen(const std::string& path, bool power_cycle,
                  const std::vector<SimDevice>& devices) {
    g_store = Store{path, path, {}, "", false, {}, devices};
    std::string error;
    if (SimEndsInSeparator(path)) {
        GiveUp(path + ": names a folder, not a state file", false);
        return;
    }
    bool followed = true;
    if (!path.empty()) {
        followed = SimFollowLinks(path, &g_store.target, &error);
    }
    if (!followed) {
        GiveUp(error, false);
        return;
    }
    if (!power_cycle) {
        return;
    }
    if (!Look()) {
        return;  // no file to power cycle, and no record kept
    }
    SayDamage();
    if (PowerCycle(false)) {
        Update([] { return PowerCycle(true); });
    }
}

const SimStored& SimStoredOf(const SimDevice& d) {
    static SimStored power_on;  // answered for a device without a record
    if (Look()) {
        SayDamage();
    }
    const Kept* k = Find(d.serial);
    if (k != nullptr) {
        return k->record.stored;
    }
    power_on = PowerOnState(d);
    return power_on;
}

void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change) {
    // Said only when nothing changes: a change sets the damaged file aside, and says so.
    if (!Look()) {
        Apply(d, change, true);
    } else if (Apply(d, change, false)) {
        Update([&] { return Apply(d, change, true); });
    } else {
        SayDamage();
    }
}
