// The state file: what the simulated devices store, shared by every program that uses them,
// as devices that stay powered would be. Read without a lock whenever it has changed; each
// change is one complete update of it under its lock.
#ifndef QRT_SIM_STORE_H
#define QRT_SIM_STORE_H

#include <array>

#include "sim.h"

constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state file counts as damaged
constexpr int kSimLockWaitMs = 3000;             // how long a change waits for another's

// sim_store.cpp
// Forgets what was kept, then keeps what the devices store in the file at path ("": in memory
// only); with power_cycle, first powers every device in it off and on.
void SimStoreOpen(const std::string& path, bool power_cycle);
// What the device stores at this moment: its record in the file (read again when the file has
// changed), else its power-on state from its configured defaults.
SimStored SimStoredOf(const SimDevice& d);
// Applies change to that as one complete update before it returns: lock, read again, apply,
// write a new file and rename it over the old, unlock. A change that leaves the record as it
// was writes nothing and takes no lock.
void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change);

// sim_store_text.cpp
// One device's sections of the state file.
struct SimRecord {
    int32_t serial;
    SimStored stored;
};
// Empty, or starting with the version line of some version of the state file: the only
// files the simulator replaces or sets aside.
bool SimIsStateText(const std::string& bytes);
// The state file's text: a version line, then for each device by serial its live settings
// and what plays ([device N]) and its flash image when saved ([flash N]), then an end line.
std::string SimFormatState(std::vector<SimRecord> records);
// True when the two would be written to the state file as the same text.
bool SimStoredEqual(const SimStored& a, const SimStored& b);
// False, with *error "name:line: message" and *out untouched, when the text is damaged.
bool SimParseState(const std::string& text, const std::string& name, std::vector<SimRecord>* out,
                   std::string* error);
// Every record as on power-on: the flash image live, nothing playing; unsaved records go.
void SimPowerCycle(std::vector<SimRecord>* records);

// sim_file_posix.cpp / sim_file_win32.cpp: the platform's file calls, with paths in UTF-8 and
// a failure's reason in *why. No open blocks, and no file is created but for the user alone.
// <the user's state directory>/ostrel-sim/state; "" when unknown, which it says on stderr.
std::string SimDefaultStatePath();
extern const char kSimSeparators[];  // between the parts of a path
// A file's volume, number, size and time: what tells one version of it from the next.
using SimFileId = std::array<uint64_t, 4>;
using SimHandle = intptr_t;  // a descriptor, or a HANDLE on Windows
constexpr SimHandle kSimNoHandle = -1;
enum class SimOpenFor {
    kRead,    // an existing file, a link there followed
    kLock,    // created where missing, never through a link
    kCreate,  // a new file only, never through a link
};
enum class SimGot { kOpened, kMissing, kTaken, kNotRegular, kFailed };
// kMissing comes only for kRead, kTaken only for kCreate; kNotRegular leaves nothing open and
// *why naming what is there, as "a FIFO".
SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// To the end, or up to limit + 1 bytes.
bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why);
// Fills the new file h with bytes, and gives it the mode and owner of the file at mode_of, if any.
bool SimWriteAll(SimHandle h, const std::string& mode_of, const std::string& bytes,
                 std::string* why);
bool SimFileIdOf(SimHandle h, SimFileId* id, std::string* why);
bool SimFileIdAt(const std::string& path, SimFileId* id);  // false when it cannot tell
// h, kept open so that no new file takes its number; kSimNoHandle, h closed, where an open file
// cannot be renamed over.
SimHandle SimKeep(SimHandle h);
void SimCloseFile(SimHandle h);  // and its lock; no-op for kSimNoHandle
enum class SimLocked { kHeld, kBusy, kFailed };
SimLocked SimTryLock(SimHandle h, std::string* why);  // once, against other processes
bool SimRenameFile(const std::string& from, const std::string& to, std::string* why);
enum class SimMade { kMade, kNoParent, kFailed };
// Creates dir for the user alone; kMade also when it is there already, else *error says why.
SimMade SimMakeDirectory(const std::string& dir, std::string* error);
// The file that a link at path names, links followed to the end; path when it is no link.
std::string SimFollowLinks(const std::string& path);
int64_t SimProcessId();

#endif  // QRT_SIM_STORE_H
