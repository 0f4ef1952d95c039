// A new version of the state file, written while the lock is held: the whole text into
// <state>.tmp, a name only the lock holder writes, so that a killed run's leftover is simply
// reused by the next holder and nothing accumulates; given a time after the last version's and
// the old file's mode and owner; then renamed over the state file, so that every reader sees
// the old file or the new one. The temporary is itself locked while it is written, and checked
// to be the file at its name: even two writers that both believe they hold the lock (its file
// deleted meanwhile) never write one temporary, and neither renames over a version it has not
// read.
#include <iterator>

#include "sim.h"

namespace {

// How far past the last version's time a new one's goes, tried in turn where times are coarse.
constexpr uint64_t kTimeSteps[] = {1, 1000, 1000000, 1000000000, 2000000000};

template <typename Attempt>
SimGot WhileBlocked(Attempt attempt) {
    SimGot got = attempt();
    int tries = 0;
    while (got == SimGot::kWouldBlock && SimWaitPause(&tries)) {
        got = attempt();
    }
    return got;
}

// Opens the temporary, created anew or a leftover reused (anything else at its name, a link
// too, is removed, never followed), and locks it. kWouldBlock: another writer has it.
SimGot Open(const std::string& temporary, SimHandle* h, std::string* why) {
    SimGot got = SimOpenFile(temporary, SimOpenFor::kCreate, h, why);
    if (got == SimGot::kTaken) {
        SimFileInfo there{};
        const SimGot seen = SimStat(temporary, true, &there, why);
        const bool regular = seen == SimGot::kOpened && there.kind == nullptr;
        if (!regular && seen == SimGot::kOpened) {
            WhileBlocked([&] { return SimRemoveFile(temporary, why); });
        }
        got = regular ? SimOpenFile(temporary, SimOpenFor::kRewrite, h, why)
                      : SimOpenFile(temporary, SimOpenFor::kCreate, h, why);
    }
    if (got != SimGot::kOpened) {
        return got == SimGot::kTaken || got == SimGot::kMissing ? SimGot::kWouldBlock : got;
    }
    const SimGot locked = SimTryLock(*h, why);
    // Locked, and still the file at the name: not one renamed away since it was opened.
    if (locked == SimGot::kOpened && SimSameFile(*h, temporary)) {
        return SimGot::kOpened;
    }
    SimCloseFile(*h);
    *h = kSimNoHandle;
    return locked == SimGot::kFailed ? locked : SimGot::kWouldBlock;
}

// Writes the text over what the temporary held; times it after the last version, or a reader
// may take it for that one where times are coarse; gives it last's mode and owner. *now
// describes it as written.
bool Fill(SimHandle h, const std::string& text, const SimFileInfo& last, SimFileInfo* now,
          std::string* why) {
    if (!SimTruncate(h, why) || !SimWriteAll(h, text, why) || !SimStatOf(h, now, why)) {
        return false;
    }
    if (last.id == SimFileId{}) {
        return true;  // the first version
    }
    for (size_t i = 0; now->id[3] <= last.id[3] && i < std::size(kTimeSteps); ++i) {
        if (!SimSetTime(h, last.id[3] + kTimeSteps[i], why) || !SimStatOf(h, now, why)) {
            return false;
        }
    }
    SimGiveOwner(h, *now, last);
    now->mode = last.mode;
    now->uid = last.uid;
    now->gid = last.gid;
    return true;
}

// The file at path is still the version read (or still missing, when none was).
bool StillLast(const std::string& path, const SimFileInfo& last) {
    SimFileInfo info{};
    std::string why;
    const SimGot got = SimStat(path, false, &info, &why);
    if (last.id == SimFileId{}) {
        return got == SimGot::kMissing;
    }
    return got == SimGot::kOpened && info.kind == nullptr && info.id == last.id;
}

}  // namespace

SimReplaced SimReplace(const std::string& path, const std::string& text, const SimFileInfo& last,
                       SimFileInfo* now, std::string* error) {
    const std::string temporary = path + ".tmp";
    SimHandle h = kSimNoHandle;
    std::string why;
    const SimGot opened = WhileBlocked([&] { return Open(temporary, &h, &why); });
    if (opened == SimGot::kWouldBlock) {
        *error = temporary + ": " + SimWaitSaid("locked by another program");
        return SimReplaced::kFailed;
    }
    if (opened != SimGot::kOpened) {
        *error = temporary + ": cannot create: " + why;
        return SimReplaced::kFailed;
    }
    SimReplaced result = SimReplaced::kDone;
    if (!Fill(h, text, last, now, &why)) {
        *error = path + ": cannot write state: " + why;
        result = SimReplaced::kFailed;
    } else if (!StillLast(path, last)) {
        result = SimReplaced::kChanged;  // deleted (a reset) or replaced: not to be undone
    } else if (WhileBlocked([&] { return SimRenameFile(temporary, path, &why); }) !=
               SimGot::kOpened) {
        *error = path + ": cannot write state: " + why;
        result = SimReplaced::kFailed;
    }
    std::string ignored;
    if (result != SimReplaced::kDone) {
        SimRemoveFile(temporary, &ignored);  // still this writer's, as it is locked
    }
    SimCloseFile(h);  // only now, so that no other writer takes the temporary before its rename
    return result;
}
