// A new version of the state file, written while the lock is held: the whole text into
// <state>.tmp, a name only the lock holder writes (a killed run's leftover is removed by the
// next holder, so nothing accumulates), timed after the last version, with the old file's mode
// and owner; then put in the state file's place, so that every reader sees the old file or the
// new one, and only from the version read, so a deleted (reset) or replaced file is not undone
// (exactly where the system swaps two files in one step). The temporary is locked while it is
// written and checked to be the file at its name, so that even two writers that both hold a
// lock (its file deleted between them) never write the same file or commit at once.
#include <iterator>

#include "sim_file.h"
#include "sim_store.h"
#include "sim_wait.h"

namespace {

// How far past the last version's time a new one's goes, tried in turn where times are coarse.
constexpr uint64_t kTimeSteps[] = {1, 1000, 1000000, 1000000000, 2000000000};

// Removes what is at the temporary's name unless another writer is at work on it: writing it
// (it is locked) or, after putting its own in the state file's place, about to remove the old
// version it left there (the state file is locked). A link there is removed, never followed.
// The file is checked to be still at the name only once the state file is seen unlocked: a
// writer that displaced it has removed it by then, and the name may already be another
// writer's new temporary, which must not be removed.
SimGot RemoveLeftover(const std::string& temporary, const std::string& path, std::string* why) {
    SimFileInfo there{};
    const SimGot seen = SimStat(temporary, true, &there, why);
    if (seen != SimGot::kOk || there.kind != nullptr) {
        SimGot removed = seen;
        if (seen == SimGot::kOk) {
            removed = SimTryWithin([&] { return SimRemoveFile(temporary, why); });
        }
        return removed == SimGot::kMissing ? SimGot::kOk : removed;
    }
    SimHandle left = kSimNoHandle;
    SimHandle state = kSimNoHandle;
    SimGot got = SimOpenFile(temporary, SimOpenFor::kRewrite, &left, why);
    if (got == SimGot::kOk) {
        got = SimTryLock(left, why);
    }
    SimGot opened = SimGot::kMissing;  // no state file: nobody is committing
    if (got == SimGot::kOk) {
        opened = SimOpenFile(path, SimOpenFor::kRead, &state, why);
    }
    if (opened == SimGot::kOk) {
        got = SimTestLock(state, why);
    }
    if (got == SimGot::kOk && !SimSameFile(left, temporary)) {
        got = SimGot::kWouldBlock;
    }
    if (got == SimGot::kOk) {
        got = SimRemoveFile(temporary, why);
    }
    SimCloseFile(state);
    SimCloseFile(left);
    return got == SimGot::kMissing || got == SimGot::kTaken ? SimGot::kWouldBlock : got;
}

// Creates the temporary, removing a leftover first, and locks it. kWouldBlock: another writer
// has the name.
SimGot Open(const std::string& temporary, const std::string& path, SimHandle* h, std::string* why) {
    SimGot got = SimOpenFile(temporary, SimOpenFor::kCreate, h, why);
    if (got == SimGot::kTaken) {
        got = RemoveLeftover(temporary, path, why);
        if (got != SimGot::kOk) {
            return got;
        }
        got = SimOpenFile(temporary, SimOpenFor::kCreate, h, why);
    }
    if (got == SimGot::kTaken || got == SimGot::kMissing) {
        return SimGot::kWouldBlock;  // another writer's, made or taken away meanwhile
    }
    if (got != SimGot::kOk) {
        return got;
    }
    const SimGot locked = SimTryLock(*h, why);
    if (locked != SimGot::kOk) {
        SimCloseFile(*h);
        *h = kSimNoHandle;
    }
    return locked;
}

// Creates the temporary, locks it and writes the text into it; *now describes it as written.
// It is checked to be still the file at the name only then, by the stat that describes it:
// a leftover's remover may have taken it away before it was locked, and what was written
// into it is gone with it (kWouldBlock, to be tried again). *written false: the text could
// not be written.
SimGot Create(const std::string& temporary, const std::string& path, const std::string& text,
              SimHandle* h, SimFileInfo* now, bool* written, std::string* why) {
    const SimGot got = Open(temporary, path, h, why);
    if (got != SimGot::kOk) {
        return got;
    }
    *written = SimWriteAll(*h, text, why);
    if (*written) {
        *written = SimStatOf(*h, now, why);
    }
    if (!*written || SimStillAt(*h, *now, temporary)) {
        return SimGot::kOk;
    }
    SimCloseFile(*h);
    *h = kSimNoHandle;
    return SimGot::kWouldBlock;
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

bool IsLast(const std::string& path, const SimFileInfo& last) {
    SimFileInfo info{};
    std::string why;
    return SimStat(path, true, &info, &why) == SimGot::kOk && info.kind == nullptr &&
           info.id == last.id;
}

// Puts temporary in path's place if path still holds last (or nothing, when last is none);
// *renamed when nothing is left at the temporary's name.
SimReplaced Commit(const std::string& path, const std::string& temporary, const SimFileInfo& last,
                   bool* renamed, std::string* why) {
    *renamed = false;
    if (last.id == SimFileId{}) {
        const SimGot got = SimTryWithin([&] { return SimRenameFile(temporary, path, false, why); });
        *renamed = got == SimGot::kOk;
        if (got == SimGot::kTaken) {
            return SimReplaced::kChanged;  // made meanwhile
        }
        return *renamed ? SimReplaced::kDone : SimReplaced::kFailed;
    }
    // Checked before as well as after the swap: a version made from what is no longer the
    // file is never in its place, not even for a moment in which another program reads it.
    if (!IsLast(path, last)) {
        return SimReplaced::kChanged;  // replaced, or deleted (a reset)
    }
    const SimGot swapped = SimExchangeFiles(temporary, path, why);
    if (swapped == SimGot::kMissing) {
        return SimReplaced::kChanged;  // deleted: a reset
    }
    if (swapped == SimGot::kOk) {
        if (IsLast(temporary, last)) {
            return SimReplaced::kDone;  // the old version, now at the temporary's name, goes
        }
        // Another writer put one there since the check (the lock file deleted between them).
        SimExchangeFiles(temporary, path, why);  // it goes back
        return SimReplaced::kChanged;
    }
    if (!why->empty()) {
        return SimReplaced::kFailed;
    }
    // No swap here (Windows, some file systems): only the check just before the rename.
    const SimGot got = SimTryWithin([&] { return SimRenameFile(temporary, path, true, why); });
    *renamed = got == SimGot::kOk;
    return *renamed ? SimReplaced::kDone : SimReplaced::kFailed;
}

}  // namespace

SimReplaced SimReplace(const std::string& path, const std::string& text, const SimFileInfo& last,
                       SimFileInfo* now, std::string* error) {
    const std::string temporary = path + ".tmp";
    SimHandle h = kSimNoHandle;
    std::string why;
    bool written = false;
    const SimGot created =
        SimTryWithin([&] { return Create(temporary, path, text, &h, now, &written, &why); });
    if (created == SimGot::kWouldBlock) {
        *error = temporary + ": " + SimWaitSaid("locked by another program");
        return SimReplaced::kFailed;
    }
    if (created != SimGot::kOk) {
        *error = temporary + ": cannot create: " + why;
        return SimReplaced::kFailed;
    }
    bool renamed = false;
    SimReplaced result = SimReplaced::kFailed;
    bool finished = written;
    if (finished) {
        finished = Finish(h, last, now, &why);
    }
    if (finished) {
        result = Commit(path, temporary, last, &renamed, &why);
    }
    if (result == SimReplaced::kFailed) {
        *error = path + ": cannot write state: " + why;
    }
    std::string ignored;
    if (!renamed) {
        SimRemoveFile(temporary, &ignored);  // the old version, or the new one not taken
    }
    SimCloseFile(h);  // only now: until then no other writer takes the temporary
    return result;
}
