// The state file's text (sim_store_text.cpp): what a device keeps, written and read back.
#ifndef QRT_SIM_STATE_TEXT_H
#define QRT_SIM_STATE_TEXT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device.h"

struct SimRecord {  // sim_store_text.cpp: one device's sections of the state file
    int32_t serial;
    SimStored stored;
};
// Empty, or a version line of any version: the only files that are replaced or set aside.
bool SimIsStateText(const std::string& bytes);
// A version line, by serial [device N] (live settings, what plays) and [flash N] when saved, "end".
std::string SimFormatState(std::vector<SimRecord> records);
// The parts of that text: what comes before the records, each record's sections, the end.
void SimAppendStateStart(std::string& out);
void SimAppendRecord(std::string& out, const SimRecord& r);
void SimAppendStateEnd(std::string& out);
bool SimStoredEqual(const SimStored& a, const SimStored& b);  // would be written alike
// False, with *error "name:line: message" and *out untouched, when the text is damaged. A
// section starts from the power-on settings of the first device of its serial (none: all 0),
// so a setting it lacks is that device's.
bool SimParseState(std::string_view text, const std::string& name,
                   const std::vector<SimDevice>& devices, std::vector<SimRecord>* out,
                   std::string* error);
// Every record as on power-on: the flash image live, nothing playing; unsaved records go.
void SimPowerCycle(std::vector<SimRecord>* records);

#endif  // QRT_SIM_STATE_TEXT_H
