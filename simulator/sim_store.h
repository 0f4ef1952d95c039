// Persistence: the state file, its lock and its replacement, and the paths they lie at.
#ifndef QRT_SIM_STORE_H
#define QRT_SIM_STORE_H

#include <functional>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_file.h"

// sim_path.cpp: paths and the checks made of what is at them.
bool SimEndsInSeparator(const std::string& path);
// Creates the folders path lies in where missing; false with *error the line why not.
bool SimMakeFolders(const std::string& path, std::string* error);
// "" for a regular file, else "path: not a regular file but <what is there>".
std::string SimNotRegular(const std::string& path, const SimFileInfo& info);
// The file path names, links followed as the kernel follows them where it protects sticky
// folders: in a sticky, world-writable folder only a link of the user's or of the folder's
// owner. False with *error the line why not.
bool SimFollowLinks(const std::string& path, std::string* file, std::string* error);

// sim_lock.cpp: the lock file beside the state file, which every change takes. Takes the lock
// at name within what is left of the budget, creating it and its folders where missing; "" once
// held (*lock; *waited when another held it first), else the line why not; meanwhile is called
// before each try but the first. A lock file deleted or replaced meanwhile is let go.
std::string SimLockTake(const std::string& name, SimHandle* lock, bool* waited,
                        void (*meanwhile)());
void SimLockRelease(SimHandle lock);

// sim_replace.cpp: a new version of the state file, the lock held. kChanged: the file at path
// is no longer last, the version read, so the caller reads it again instead of undoing it.
enum class SimReplaced { kDone, kChanged, kFailed };
// Writes text to <path>.tmp (the lock holder's name, a leftover there reused), timed after
// last, with its mode and owner, and puts it in path's place if path still holds last; *now
// describes the new version, *error the line why not.
SimReplaced SimReplace(const std::string& path, const std::string& text, const SimFileInfo& last,
                       SimFileInfo* now, std::string* error);

// sim_store.cpp: the state file, shared by every program as powered devices would be. Forgets
// what was kept, then keeps the records in the file at path ("": in memory only), a device's
// missing settings the power-on ones of the devices given; with power_cycle, first powers every
// device in it off and on, if that changes any.
void SimStoreOpen(const std::string& path, bool power_cycle, const std::vector<SimDevice>& devices);
// The device's record as the file holds it now, else its power-on state.
SimStored SimStoredOf(const SimDevice& d);
// Applies change to that record as one complete update of the file before it returns; a
// change that leaves the record as it was writes nothing and takes no lock.
void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change);

#endif  // QRT_SIM_STORE_H
