// The platform's primitives, one file each for POSIX and Windows: paths in UTF-8, a failure's
// reason as text in *why, no messages and no policy. No open blocks for long; every descriptor
// is close-on-exec and above 2; new files and folders are for the user alone.
#ifndef QRT_SIM_FILE_H
#define QRT_SIM_FILE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

extern const char kSimSeparators[];   // between the parts of a path
extern const char kSimStateHome[];    // the variable the user's state folder needs
constexpr int kSimPipeWaitMs = 3000;  // for a program at the other end of a pipe
// Windows refuses to open or replace a file another process has open, as a reader (who takes
// no lock) does for a moment: opens are tried again a while, replaces longer, within a lock wait.
constexpr int kSimOpenRetryMs = 100;
constexpr int kSimRenameRetryMs = 1000;

std::string SimGetEnv(const char* name);  // "" when unset or empty
// Where the user's programs keep their state; "" when the variables it needs are unset.
std::string SimStateFolder();

using SimClock = std::chrono::steady_clock;
using SimHandle = intptr_t;  // a descriptor, or a HANDLE on Windows
constexpr SimHandle kSimNoHandle = -1;
// Volume, number (0 where only a handle tells it), size and time in ns: one version of a file.
using SimFileId = std::array<uint64_t, 4>;
struct SimFileInfo {
    const char* kind;  // null for a regular file, else what is there, as "a FIFO"
    SimFileId id;
    uint32_t mode, uid, gid;  // for a file that replaces it (POSIX)
};
// kBusy: another process has the file open for a moment (Windows), so worth trying again.
enum class SimGot { kOpened, kMissing, kTaken, kNotRegular, kTimedOut, kBusy, kFailed };
// What is at path (kOpened: something is), a link there followed unless at_link.
SimGot SimStat(const std::string& path, bool at_link, SimFileInfo* info, std::string* why);
bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why);

enum class SimOpenFor {
    kRead,    // an existing regular file, a link there followed
    kLock,    // a regular file, created where missing, never through a link
    kCreate,  // a new file only, never through a link
    kStream,  // for reading, also a pipe or a device; a FIFO waits a while for its writer
    kAppend,  // for appending, created where missing; a FIFO waits for its reader a while
};
// kMissing: nothing or no folder there (kRead, kLock); kTaken: the name is (kCreate); kTimedOut:
// nobody at a FIFO's other end for kSimPipeWaitMs; kNotRegular opens nothing, *why says what is.
SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// Up to n bytes; *got = 0 at the end.
bool SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why);
bool SimWriteAll(SimHandle h, const std::string& bytes, std::string* why);
bool SimSetTime(SimHandle h, uint64_t ns, std::string* why);  // its modification time
// Gives the new file h (as now describes it) the mode and owner of old, where the process may.
void SimGiveOwner(SimHandle h, const SimFileInfo& now, const SimFileInfo& old);
bool SimSameFile(SimHandle h, const std::string& path);  // the regular file there, no link
void SimCloseFile(SimHandle h);                          // and its lock; no-op for kSimNoHandle
enum class SimLocked { kHeld, kBusy, kFailed };
SimLocked SimTryLock(SimHandle h, std::string* why);  // once, against other processes
// The folder, to be locked with SimTryLock, or kSimNoHandle where that cannot be done (Windows).
SimHandle SimOpenFolder(const std::string& dir);
// kOpened once renamed, kBusy while a reader has the file open (Windows), else kFailed.
SimGot SimRenameFile(const std::string& from, const std::string& to, std::string* why);
// Creates dir for the user alone: kOpened also when it exists, kMissing when its folder is.
SimGot SimMakeDirectory(const std::string& dir, std::string* why);
// The file a link at path names, links followed to the end; path when it is no link.
std::string SimFollowLinks(const std::string& path);
uint64_t SimProcessId();

// sim_lines.cpp: reads h to its end, or limit + 1 bytes at most.
bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why);
// Calls attempt again every pause_ms until deadline, or for ms, while it answers kBusy (a
// SimGot or a SimLocked), and returns its last answer.
template <typename Attempt>
auto SimRetry(SimClock::time_point deadline, int pause_ms, Attempt attempt) {
    auto got = attempt();
    for (; got == decltype(got)::kBusy && SimClock::now() < deadline; got = attempt()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return got;
}
template <typename Attempt>
auto SimRetry(int ms, Attempt attempt) {
    return SimRetry(SimClock::now() + std::chrono::milliseconds(ms), 1, attempt);
}

#endif  // QRT_SIM_FILE_H
