// A new version of the state file, written while the lock is held: the whole text into
// <state>.tmp, a name only the lock holder writes (a killed run's leftover there is removed by
// the next holder, so nothing accumulates), timed after the last version, with the old file's
// mode, owner and group; then renamed over the state file, so that every reader sees the old
// file or the new one. Just before the rename the state file is checked to be still the
// version read: one another program deleted (a reset) or replaced meanwhile is left as it is,
// and counts as made after this change. What is deleted or replaced between that check and the
// rename is undone.
#include <iterator>

#include "sim_file.h"
#include "sim_store.h"
#include "sim_wait.h"

namespace {

// How far past the last version's time a new one's goes, tried in turn where times are coarse.
constexpr uint64_t kTimeSteps[] = {1, 1000, 1000000, 1000000000, 2000000000};

// Creates the temporary, a leftover at its name removed first (a link there is removed, never
// followed). kMissing: the state folder is gone.
SimGot Create(const std::string& temporary, SimHandle* h, std::string* why) {
    const auto create = [&] { return SimOpenFile(temporary, SimOpenFor::kCreate, h, why); };
    SimGot got = SimTryWithin(create);
    if (got != SimGot::kTaken) {
        return got;
    }
    got = SimTryWithin([&] { return SimRemoveFile(temporary, why); });
    if (got == SimGot::kOk || got == SimGot::kMissing) {
        got = SimTryWithin(create);
    }
    if (got == SimGot::kTaken) {
        *why = "made again by another program";
        return SimGot::kFailed;
    }
    return got;
}

// Times the new version after the last one, or a reader may take it for that one where times
// are coarse, and gives it last's mode and owner; *now describes it so.
bool Finish(SimHandle h, const SimFileInfo& last, SimFileInfo* now, std::string* why) {
    if (last.id == SimFileId{}) {
        return true;  // the first version
    }
    for (size_t i = 0; now->id.time_ns <= last.id.time_ns && i < std::size(kTimeSteps); ++i) {
        if (!SimSetTime(h, last.id.time_ns + kTimeSteps[i], why)) {
            return false;
        }
        if (!SimStatOf(h, now, why)) {
            return false;
        }
    }
    SimGiveOwner(h, *now, last);
    now->mode = last.mode;
    now->uid = last.uid;
    now->gid = last.gid;
    return true;
}

// Renames temporary over path if path still holds last (or nothing, when last is none), checked
// just before each try; kTaken when another program has deleted or replaced it.
SimGot Commit(const std::string& path, const std::string& temporary, const SimFileInfo& last,
              std::string* why) {
    const bool first = last.id == SimFileId{};
    return SimTryWithin([&] {
        if (!first) {
            SimFileInfo there{};
            const SimGot seen = SimStat(path, true, &there, why);
            if (seen == SimGot::kMissing) {
                return SimGot::kTaken;
            }
            if (seen != SimGot::kOk) {
                return seen;
            }
            if (there.kind != nullptr || there.id != last.id) {
                return SimGot::kTaken;
            }
        }
        const SimGot renamed = SimRenameFile(temporary, path, !first, why);
        return renamed == SimGot::kMissing ? SimGot::kTaken : renamed;  // deleted meanwhile
    });
}

}  // namespace

bool SimReplace(const std::string& path, const std::string& text, const SimFileInfo& last,
                SimFileInfo* now, std::string* error) {
    const std::string temporary = path + ".tmp";
    SimHandle h = kSimNoHandle;
    std::string why;
    const SimGot created = Create(temporary, &h, &why);
    if (created != SimGot::kOk) {
        const bool gone = created == SimGot::kMissing;
        *error = temporary + ": cannot create" + (gone ? ", the state folder is gone: " : ": ") +
                 (created == SimGot::kWouldBlock ? SimWaitSaid("in use by another program") : why);
        return false;
    }
    bool done = SimWriteAll(h, text, &why) == SimGot::kOk;
    if (done) {
        done = SimStatOf(h, now, &why);
    }
    if (done) {
        done = Finish(h, last, now, &why);
    }
    SimCloseFile(h);
    SimGot committed = SimGot::kFailed;
    if (done) {
        committed = Commit(path, temporary, last, &why);
    }
    if (committed == SimGot::kOk) {
        return true;
    }
    std::string ignored;
    SimRemoveFile(temporary, &ignored);  // the new version not taken
    if (committed == SimGot::kTaken) {
        *now = SimFileInfo{};  // another program's version stands, to be read again
        return true;
    }
    *error = path + ": cannot write state: " + why;
    return false;
}
