// The state file: what the simulated devices store, shared by every program that uses them as
// devices that stay powered would be; read whenever it changed, updated whole under its lock.
#ifndef QRT_SIM_STORE_H
#define QRT_SIM_STORE_H

#include "sim.h"
#include "sim_file.h"

constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state file counts as damaged
constexpr int kSimLockWaitMs = 3000;             // how long a change waits for another's

// sim_store.cpp: forgets what was kept, then keeps the devices' records in the file at path ("": in
// memory only); with power_cycle, first powers every device in it off and on, if that changes any.
void SimStoreOpen(const std::string& path, bool power_cycle);
// The device's record as the file holds it now, else its power-on state.
SimStored SimStoredOf(const SimDevice& d);
// Applies change to that record as one complete update of the file before it returns; a
// change that leaves the record as it was writes nothing and takes no lock.
void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change);

struct SimRecord {  // sim_store_text.cpp: one device's sections of the state file
    int32_t serial;
    SimStored stored;
};
// Empty, or starting with the version line of any version: the only files that are replaced
// or set aside.
bool SimIsStateText(const std::string& bytes);
// A version line, then by serial each device's live settings and what plays ([device N]) and
// its flash image when saved ([flash N]), then an end line.
std::string SimFormatState(std::vector<SimRecord> records);
bool SimStoredEqual(const SimStored& a, const SimStored& b);  // would be written alike
// False, with *error "name:line: message" and *out untouched, when the text is damaged. A
// setting a section lacks is the power-on one of its serial (null: all 0).
bool SimParseState(const std::string& text, const std::string& name,
                   const std::function<SimSettings(int32_t serial)>& power_on,
                   std::vector<SimRecord>* out, std::string* error);
// Every record as on power-on: the flash image live, nothing playing; unsaved records go.
void SimPowerCycle(std::vector<SimRecord>* records);

#endif  // QRT_SIM_STORE_H
