// The state file of a run: read once at the first call, then read again, changed and written
// back under its lock for each burst of changing calls, so that runs at the same time, each
// changing its own device or the same one, lose none of each other's changes.
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

void Complain(const std::string& message) {
    std::fprintf(stderr, "ZEK simulator: %s\n", message.c_str());
}

const char kNotKept[] = "; settings are not kept";

SimRecord* FindRecord(SimStore& st, int32_t serial) {
    for (SimRecord& r : st.records) {
        if (r.serial == serial) {
            return &r;
        }
    }
    return nullptr;
}

// The lock is a file of its own: the state file is replaced at each write, and a lock on
// it would stay with the replaced one.
bool Lock(SimStore& st) {
    std::string error;
    if (SimLockFile(st.path + ".lock", &st.lock, &error)) {
        return true;
    }
    Complain(error + kNotKept);
    st.active = false;
    return false;
}

void Unlock(SimStore& st) {
    SimUnlockFile(&st.lock);
    st.records.clear();
    st.before = SimStored{};
    st.dirty = false;
}

// Reads the file into st.text and st.records, setting a damaged one aside (which leaves no
// records). False, said on stderr, when the file cannot be used at all.
bool ReadLocked(SimStore& st) {
    std::string bytes;
    std::string error;
    st.records.clear();
    switch (SimReadFile(st.path, kSimStateMaxBytes, &bytes, &error)) {
        case SimRead::kMissing:
            return true;
        case SimRead::kFailed:
            Complain(error + kNotKept);
            return false;
        default:
            break;
    }
    std::string problem;
    if (bytes.size() > kSimStateMaxBytes) {
        problem = st.path + ": larger than " + SimDecimal(kSimStateMaxBytes) + " bytes";
    } else if (SimParseState(bytes, st.path, &st.records, &problem)) {
        return true;
    }
    const std::string aside = st.path + ".damaged";
    if (!SimRenameFile(st.path, aside, &error)) {
        Complain(problem + "; " + error + kNotKept);
        return false;
    }
    Complain(problem + "; set aside as " + aside);
    return true;
}

void WriteLocked(SimStore& st) {
    std::string error;
    if (!SimReplaceFile(st.path, SimFormatState(st.records), &error) &&
        !st.write_failure_reported) {
        st.write_failure_reported = true;
        Complain(error + "; changes are not kept");
    }
}

}  // namespace

std::string SimStatePath(std::string* error) {
    const std::string given = SimGetEnv("ZEK_SIM_STATE");
    if (!given.empty()) {
        return given;
    }
#ifdef _WIN32
    const std::string local = SimGetEnv("LOCALAPPDATA");
    if (!local.empty()) {
        return local + "\\ostrel-sim\\state";
    }
    *error = "no state file: neither ZEK_SIM_STATE nor LOCALAPPDATA is set";
#else
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    const std::string xdg = SimGetEnv("XDG_STATE_HOME");
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + "/ostrel-sim/state";
    }
    const std::string home = SimGetEnv("HOME");
    if (!home.empty()) {
        return home + "/.local/state/ostrel-sim/state";
    }
    *error = "no state file: neither ZEK_SIM_STATE nor HOME is set";
#endif
    return "";
}

void SimStoreOpen(const std::string& path, bool power_cycle) {
    SimState& s = SimGlobal();
    SimStore& st = s.store;
    SimUnlockFile(&st.lock);
    st = SimStore{};
    st.path = path;
    if (path.empty()) {
        return;
    }
    std::string error;
    if (!SimMakeParentDirectories(path, &error)) {
        Complain(error + kNotKept);
        return;
    }
    st.active = true;
    if (!Lock(st)) {
        return;
    }
    if (!ReadLocked(st)) {
        Unlock(st);
        st.active = false;
        return;
    }
    if (power_cycle) {
        const std::string before = SimFormatState(st.records);
        SimPowerCycle(&st.records);
        if (SimFormatState(st.records) != before) {
            WriteLocked(st);
        }
    }
    for (SimDevice& d : s.config.devices) {
        if (const SimRecord* r = FindRecord(st, d.serial)) {
            d.stored = r->stored;
        }
    }
    Unlock(st);
}

void SimChangeBegin(SimDevice& d) {
    SimStore& st = SimGlobal().store;
    st.changing_call = true;
    if (!st.active) {
        return;
    }
    if (!st.lock.held) {
        if (!Lock(st)) {
            return;
        }
        if (!ReadLocked(st)) {
            Unlock(st);
            st.active = false;
            return;
        }
        static bool flushAtExit = false;
        if (!flushAtExit) {
            // A run that ends right after its last setting has not flushed it yet.
            flushAtExit = std::atexit(SimChangeFlush) == 0;
        }
    }
    // Another run may have changed this device since this one first read the file; while
    // the lock is held, the records are the file as it stands.
    if (const SimRecord* r = FindRecord(st, d.serial)) {
        d.stored = r->stored;
    }
    st.before = d.stored;
}

void SimChangeEnd(const SimDevice& d) {
    SimStore& st = SimGlobal().store;
    // A call that changed nothing (the same value again, say) leaves the records alone, so
    // a run that only reads, or sets what is already there, writes nothing.
    if (!st.lock.held || SimStoredEqual(d.stored, st.before)) {
        return;
    }
    if (SimRecord* r = FindRecord(st, d.serial)) {
        r->stored = d.stored;
    } else {
        st.records.push_back(SimRecord{d.serial, d.stored});
    }
    st.dirty = true;
}

void SimChangeFlush() {
    SimStore& st = SimGlobal().store;
    if (!st.lock.held) {
        return;
    }
    if (st.dirty) {
        WriteLocked(st);
    }
    Unlock(st);
}

void SimChangeCancel() {
    Unlock(SimGlobal().store);
}
