// Persistence: the state file, its lock and its replacement.
#ifndef QRT_SIM_STORE_H
#define QRT_SIM_STORE_H

#include <functional>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_file.h"

// sim_lock.cpp: the lock file beside the state file, which every change takes. Takes the lock
// at name within what is left of the budget, creating it and its folders where missing; "" once
// held (*lock), else the line why not (*lock kSimNoHandle).
std::string SimLockTake(const std::string& name, SimHandle* lock);
void SimLockRelease(SimHandle lock);  // no-op for kSimNoHandle

// sim_replace.cpp: a new version of the state file, the lock held. Writes text to <path>.tmp
// (the lock holder's name, a leftover there removed), timed after last, with its mode and
// owner, and renames it over path if path still holds last; *now describes the new version,
// or is all 0 where another program deleted or replaced last meanwhile (and its file stands).
// False with *error the line why not.
bool SimReplace(const std::string& path, const std::string& text, const SimFileInfo& last,
                SimFileInfo* now, std::string* error);

// sim_store.cpp: the state file, shared by every program as powered devices would be. Forgets
// what was kept, then keeps the records in the file at path ("": in memory only), a device's
// missing settings the power-on ones of the devices given; with power_cycle, first powers every
// device in it off and on, if that changes any.
void SimStoreOpen(const std::string& path, bool power_cycle, const std::vector<SimDevice>& devices);
// The device's record as the file holds it now, else its power-on state: valid until the next
// call into the store, so that a Get copies only the setting it answers.
const SimStored& SimStoredOf(const SimDevice& d);
// Applies change to that record as one complete update of the file before it returns; a
// change that leaves the record as it was writes nothing and takes no lock.
void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change);

#endif  // QRT_SIM_STORE_H
