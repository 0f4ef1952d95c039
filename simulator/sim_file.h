// The platform's primitives, one file each for POSIX and Windows: each names an intent and
// answers what happened, a failure's reason as text in *why. No message, no wait and no policy
// sits here: what would have to wait answers kWouldBlock, and the portable caller decides how
// long to try again. Paths are UTF-8; every descriptor is close-on-exec and above 2; new files
// and folders are for the user alone.
#ifndef QRT_SIM_FILE_H
#define QRT_SIM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

extern const char kSimSeparators[];  // between the parts of a path
extern const char kSimStateHome[];   // the variable the user's state folder needs
extern const char kSimLink[];        // the kind of a link, as SimStat says it

std::string SimGetEnv(const char* name);  // "" when unset or empty
// Where the user's programs keep their state; "" when the variables it needs are unset.
std::string SimStateFolder();

using SimHandle = intptr_t;  // a descriptor, or a HANDLE on Windows
constexpr SimHandle kSimNoHandle = -1;
// One version of a file: volume and number (0 where only a handle tells them), size, and
// modification time in ns.
struct SimFileId {
    uint64_t volume, number, size, time_ns;
};
inline bool operator==(const SimFileId& a, const SimFileId& b) {
    return a.volume == b.volume && a.number == b.number && a.size == b.size &&
           a.time_ns == b.time_ns;
}
inline bool operator!=(const SimFileId& a, const SimFileId& b) {
    return !(a == b);
}
struct SimFileInfo {
    const char* kind;  // null for a regular file, else what is there, as "a FIFO" or "a link"
    SimFileId id;
    uint32_t mode, uid, gid;  // POSIX; all 0 on Windows
};
// kTaken: the name is (kCreate); kWouldBlock: worth trying again later (a lock held, a FIFO with
// nobody at its other end, a file another process has open for a moment on Windows).
enum class SimGot { kOk, kMissing, kTaken, kWouldBlock, kFailed };

// What is at path (kOk: something is); a link there is followed unless at_link.
SimGot SimStat(const std::string& path, bool at_link, SimFileInfo* info, std::string* why);
bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why);

enum class SimOpenFor {
    kRead,    // an existing file, for reading: whatever is there, a pipe or a device too
    kLock,    // for locking, created where missing, never through a link, never deleted while open
    kCreate,  // a new file only, for writing, never through a link
    kAppend,  // for appending, created where missing; a FIFO nobody reads would block
};
// No open waits: a FIFO opens at once, its reads and writes then answer kWouldBlock.
SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// Up to n bytes; *got = 0 at the end. kWouldBlock: nothing yet from a pipe's writer.
SimGot SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why);
// Some of the n bytes, *done of them; kWouldBlock: a pipe's reader has not taken what it has.
SimGot SimWrite(SimHandle h, const char* bytes, size_t n, size_t* done, std::string* why);
bool SimSetTime(SimHandle h, uint64_t ns, std::string* why);  // its modification time
// Gives the new file h (as now describes it) the mode and owner of old, where the process may.
void SimGiveOwner(SimHandle h, const SimFileInfo& now, const SimFileInfo& old);
void SimCloseFile(SimHandle h);  // and its lock; no-op for kSimNoHandle
// Locks h against every other open of the file (POSIX record locks on the open file description,
// LockFileEx on Windows: under Wine the two exclude each other). kOk: held.
SimGot SimTryLock(SimHandle h, std::string* why);
// Renames, over an existing file only if replace (else kTaken); kMissing where the system tells
// that none is there to replace (POSIX); kWouldBlock while a reader has the file open (Windows).
SimGot SimRenameFile(const std::string& from, const std::string& to, bool replace,
                     std::string* why);
// Removes the name (a link, not what it names); kWouldBlock while it is open (Windows).
SimGot SimRemoveFile(const std::string& path, std::string* why);
// Creates dir for the user alone: kOk also when it exists, kMissing when its folder is.
SimGot SimMakeDirectory(const std::string& dir, std::string* why);
// What the link at path names, as written in it (Windows: the file it leads to, in full).
bool SimReadLink(const std::string& path, std::string* target, std::string* why);
uint32_t SimUserId();  // whose files are "the user's"; 0 on Windows

#endif  // QRT_SIM_FILE_H
