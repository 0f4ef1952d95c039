// The simulated devices: their settings, the table of fields, how ramps and profiles move,
// and the bus of the process as its configuration sets it up.
#ifndef QRT_SIM_DEVICE_H
#define QRT_SIM_DEVICE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "qrt_device.h"

constexpr int kSimMaxDevices = 1024;
constexpr int kSimModelMax = 255;  // bytes of a model name, without the terminator
constexpr int kSimProfileSize = 50;

// Results of a Set call besides 0 (taken as given) and -1 (no such device).
constexpr int32_t kSimAdjusted = 1;  // stored after clamping or wrapping into the device's range
constexpr int32_t kSimIgnored = 2;   // refused, nothing changed

// What the Set* calls change: the live settings, and the flash image SaveSettings copies them to.
struct SimSettings {
    int32_t frequency, phase, ramp_start, ramp_end, step, step_two;
    int32_t dwell, dwell_two, profile_dwell, hold, idle, profile_idle;
    bool ramp_upwards, ramp_continuous, ramp_bidirectional;
    int32_t profile_length;  // elements that play: 1 + the highest index ever set, 0..50
    int32_t profile[kSimProfileSize];
};

enum class SimRun : int32_t { kNone, kRamp, kProfileOnce, kProfileRepeating };  // what plays

// The part of a device that lasts between runs: its sections in the state file.
struct SimStored {
    SimSettings settings;  // live; while something plays, phase is the phase from before
    SimRun run;
    int64_t run_started_ms;  // SimNowMilliseconds when it started; 0 when nothing plays
    bool has_flash;          // SaveSettings was called
    SimSettings flash;       // meaningful when has_flash
};

// A device's hardware as configured; what it stores is in the state file, the same for all.
struct SimDevice {
    DeviceId id;
    int32_t serial;  // the key of the device's sections in the state file
    char model[kSimModelMax + 1];
    int32_t min_frequency, max_frequency;
    int32_t phase_range;  // phases are 0..phase_range-1
    int32_t init_status;
    SimSettings defaults;  // as configured: the power-on settings until something is saved
};

struct SimConfig {
    int32_t num_devices_result, devinfo_result;
    std::vector<SimDevice> devices;
    bool ids_by_place;  // device k has id k + 1, as without id keys: found without a search
};

// The first element of all that is holds for, or null.
template <typename All, typename Is>
auto SimFind(All& all, Is is) -> decltype(&*std::begin(all)) {
    const auto it = std::find_if(std::begin(all), std::end(all), is);
    return it != std::end(all) ? &*it : nullptr;
}

// sim_fields.cpp: the one table of device settings, a row each, which the readers, the writer,
// the default devices and the calls all walk or name.
enum class SimHow { kTaken, kClamped, kWrapped, kIgnored };
struct SimAdjusted {  // what a device makes of a value it is sent
    int32_t value;
    SimHow how;
};
struct SimField {
    std::string_view key;          // in the configuration and the state file
    int32_t SimSettings::*number;  // of a number, else null
    bool SimSettings::*flag;       // of a flag, else null; the profile has neither
    SimAdjusted (*rule)(const SimDevice&, int32_t value);  // a number's, else null
    int32_t power_on[2];  // devices 1 and 2 as they come (a flag's 0 or 1; the profile empty)
};
constexpr size_t kSimFieldCount = 16;  // the rows of kSimFields
extern const SimField kSimFields[kSimFieldCount];
const SimField* SimFindField(std::string_view key);  // null for no such key
// The row of a number setting, found by its member without comparing a name.
const SimField& SimNumberField(int32_t SimSettings::*number);
// A phase wrapped into the device's range: the rule of the phase settings and of each profile
// element.
SimAdjusted SimWrapPhase(const SimDevice& d, int32_t value);
// The settings of device 1 (model 0) or device 2 (model 1) as they come, row by row.
SimSettings SimPowerOnSettings(int model);
// Reads the field from a file's value: numbers are any int32, flags true or false, the
// profile its elements blank-separated; false with *message saying why not.
bool SimReadField(const SimField& f, std::string_view value, SimSettings* s, std::string* message);
void SimAppendField(std::string& out, const SimField& f, const SimSettings& s);  // as read
bool SimSettingsEqual(const SimSettings& a, const SimSettings& b);  // field by field, as written

// sim_config.cpp: the devices, and the set-up of the process from its environment.
// Device k without configuration: device 1's model for odd k, device 2's for even k, with id k
// and serial 10000 + k.
SimDevice SimDefaultDevice(int k);
// Failing, leave *out without devices (and zero results), *error "name:line: message" or
// "path: cannot read: why".
bool SimParseConfigText(const std::string& text, const std::string& name, SimConfig* out,
                        std::string* error);
bool SimParseConfigFile(const std::string& path, SimConfig* out, std::string* error);

struct SimBus {    // the one simulated bus of the process
    bool started;  // configuration, trace and state file set up
    SimConfig config;
};
SimBus& SimGlobal();
// First-call work of every export: reads the ZEK_SIM_* variables, once.
void SimStart();
SimDevice* SimFindDevice(DeviceId id);  // the first with this id, or null

// sim_motion.cpp: wall-clock ms since 1970, as ramps go on between runs; SimSetClock fakes it.
int64_t SimNowMilliseconds();
void SimSetClock(int64_t (*clock)());  // null: the real clock again
// The phase the device shows at now_ms, playing or not: a pure function of what it stores and
// the time; any int32 settings give an answer without dividing by zero (README.md: timing).
int32_t SimPhaseAt(const SimStored& st, int64_t now_ms);
// Stops whatever plays, leaving the phase where it was at now_ms, and starts run (kNone: none).
void SimStartRun(SimStored& st, SimRun run, int64_t now_ms);

#endif  // QRT_SIM_DEVICE_H
