// The state file: what the simulated devices store, shared by every program that uses them,
// as devices that stay powered would be. Read without a lock whenever it has changed; each
// change is one complete update of it under its lock.
#ifndef QRT_SIM_STORE_H
#define QRT_SIM_STORE_H

#include "sim.h"

constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state file counts as damaged
constexpr int kSimLockWaitMs = 3000;             // how long a change waits for another's

// sim_store.cpp
// Keeps what the devices store in the file at path from now on ("": in memory only); with
// power_cycle, first powers every device in it off and on.
void SimStoreOpen(const std::string& path, bool power_cycle);
void SimStoreClose();  // also forgets what was kept in memory
// What the device with this serial stores at this moment: its record in the file (read again
// when the file has changed), else its power-on state from defaults.
SimStored SimStoreRead(int32_t serial, const SimSettings& defaults);
// Applies change to that as one complete update before it returns: lock, read again, apply,
// write a new file and rename it over the old, unlock. A change that leaves the record as it
// was writes nothing and takes no lock.
void SimStoreChange(int32_t serial, const SimSettings& defaults,
                    const std::function<void(SimStored&)>& change);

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

// sim_file_posix.cpp / sim_file_win32.cpp: the platform's file calls behind the state file,
// with paths in UTF-8 and reasons as text in *error.
// <the user's state directory>/ostrel-sim/state; "" and *error if unknown.
std::string SimDefaultStatePath(std::string* error);
// Which file is at a path, and its size and time: what tells one version of the state file
// from the next without reading it. The file read last stays open (POSIX), so the number of
// the file that replaces it cannot be the same.
// SimFileId{} names no file.
struct SimFileId {
    bool exists = false;
    uint64_t volume = 0;
    uint64_t number = 0;
    uint64_t size = 0;
    int64_t time = 0;
    intptr_t handle = -1;  // the file kept open, or -1
};
void SimForgetFile(SimFileId* id);  // closes what it keeps open; then names no file
// Whether the file at path is still the one id names.
bool SimSameFile(const std::string& path, const SimFileId& id);
enum class SimRead { kRead, kMissing, kNotRegular, kFailed };
// Reads up to limit + 1 bytes of the regular file at path, a link there followed, and sets
// *id to it (kMissing: to no file). Never blocks: a FIFO, device, directory or socket there
// gives kNotRegular, with *error saying what it is.
SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, SimFileId* id,
                    std::string* error);
// The file that a link at path names, links followed to the end; path when it is no link.
std::string SimFollowLinks(const std::string& path);
bool SimIsSeparator(char c);  // of the parts of a path
enum class SimMade { kMade, kNoParent, kFailed };
// Creates the directory for the user alone; kMade also when it is there already.
SimMade SimMakeDirectory(const std::string& dir, std::string* error);
struct SimFileLock {
    bool held;
    intptr_t handle;  // a descriptor, or a HANDLE on Windows
};
enum class SimLocked { kHeld, kBusy, kFailed };
// Locks the regular file at path against other processes, creating it for the user alone and
// never through a link; kBusy when another holds it for longer than wait_ms.
SimLocked SimLockFile(const std::string& path, int wait_ms, SimFileLock* lock, std::string* error);
void SimUnlockFile(SimFileLock* lock);  // no-op unless held
// Replaces the file at path atomically: writes bytes to a new file with a unique name beside
// it, created exclusively with the mode of the file it replaces (for the user alone when
// there is none), then renames it over path. *id then names the new file.
bool SimReplaceFile(const std::string& path, const std::string& bytes, SimFileId* id,
                    std::string* error);
bool SimRenameFile(const std::string& from, const std::string& to, std::string* error);

#endif  // QRT_SIM_STORE_H
