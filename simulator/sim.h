// Internals of the simulated device-control library, shared by its exports and its tests.
#ifndef QRT_SIM_H
#define QRT_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qrt_device.h"

constexpr int kSimMaxDevices = 1024;
constexpr int kSimModelMax = 255;  // bytes of a model name, without the terminator
constexpr int kSimProfileSize = 50;
constexpr int kSimMaxLineLength = 1024;  // bytes of a config line, without the line end

// A bigger state file counts as damaged.
constexpr size_t kSimStateMaxBytes = 16u << 20;

// Results of a Set call besides 0 (taken as given) and -1 (no such device).
constexpr int32_t kSimAdjusted = 1;  // stored after clamping or wrapping into the device's range
constexpr int32_t kSimIgnored = 2;   // refused, nothing changed

// What the Set* calls change: the live settings, and the flash image SaveSettings copies them to.
struct SimSettings {
    int32_t frequency;
    int32_t phase;
    int32_t ramp_start;
    int32_t ramp_end;
    int32_t step;
    int32_t step_two;
    int32_t dwell;
    int32_t dwell_two;
    int32_t profile_dwell;
    int32_t hold;
    int32_t idle;
    int32_t profile_idle;
    bool ramp_upwards;
    bool ramp_continuous;
    bool ramp_bidirectional;
    int32_t profile_length;  // elements that play: 1 + the highest index ever set, 0..50
    int32_t profile[kSimProfileSize];
};

// What a device is playing.
enum class SimRun : int32_t { kNone, kRamp, kProfileOnce, kProfileRepeating };

// The part of a device that lasts between runs: its sections in the state file.
struct SimStored {
    SimSettings settings;  // live; while something plays, phase is the phase from before
    SimRun run;
    int64_t run_started_ms;  // SimNowMilliseconds when it started; 0 when nothing plays
    bool has_flash;          // SaveSettings was called
    SimSettings flash;       // meaningful when has_flash
};

struct SimDevice {
    DeviceId id;
    int32_t serial;  // the key of the device's sections in the state file
    char model[kSimModelMax + 1];
    int32_t min_frequency;
    int32_t max_frequency;
    int32_t phase_range;  // phases are 0..phase_range-1
    int32_t init_status;
    SimSettings defaults;  // as configured: the power-on settings until something is saved
    SimStored stored;
    bool open;
};

struct SimConfig {
    int32_t num_devices_result;
    int32_t devinfo_result;
    std::vector<SimDevice> devices;
};

// One device's sections of the state file.
struct SimRecord {
    int32_t serial;
    SimStored stored;
};

// A lock on a file, which only one process at a time holds.
struct SimFileLock {
    bool held;
    intptr_t handle;  // a descriptor, or a HANDLE on Windows
};

// The state file of this run; inactive when the run keeps its settings in memory only.
struct SimStore {
    bool active;
    std::string path;
    SimFileLock lock;                // held from a burst's first SimChangeBegin to its flush
    std::vector<SimRecord> records;  // as read under the lock, with the burst's changes
    SimStored before;                // the changing device's record at SimChangeBegin
    bool dirty;                      // records differ from the file
    bool changing_call;              // the current call went through SimChangeBegin
    bool write_failure_reported;
};

struct SimState {
    bool started;  // configuration, trace and state file set up
    bool test_mode;
    SimConfig config;
    SimStore store;
};

// sim_text.cpp
enum class SimNumber { kOk, kNotNumber, kOutOfRange };
// Decimal with an optional sign and nothing else; lo and hi must lie within +-1e17.
SimNumber SimParseInteger(const std::string& s, int64_t lo, int64_t hi, int64_t* out);
// s without the spaces and tabs around it.
std::string SimTrim(const std::string& s);
// s in single quotes, odd bytes escaped as in the trace.
std::string SimQuoted(const std::string& s);
// Reads the value of key as a decimal integer in lo..hi; otherwise *message says why.
bool SimReadKeyNumber(const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message);

// sim_devices.cpp
// Device k (1-based) as it is without configuration: templates alternate, id k, serial 10000+k.
SimDevice SimDefaultDevice(int k);
SimConfig SimDefaultConfig(int device_count);

// sim_config.cpp
// Both parsers leave *out holding no devices (and zero results) when they fail; *error then
// reads "name:line: message" or "name: cannot read: reason".
bool SimParseConfigText(const std::string& text, const char* name, SimConfig* out,
                        std::string* error);
bool SimParseConfigFile(const char* path, SimConfig* out, std::string* error);

// sim_state.cpp
SimState& SimGlobal();
// First-call work of every export: reads ZEK_SIM_CONFIG, ZEK_SIM_TRACE, ZEK_SIM_STATE and
// ZEK_SIM_POWER_CYCLE once.
void SimStart();
// Writes what the last calls changed, as the library does at exit, then forgets
// configuration, trace and state file, so the next export call starts afresh.
void SimReset();
// These replace the devices and count as started, so the environment is not consulted and
// no state file is used.
void SimLoadDefaults();
bool SimLoadConfigText(const std::string& text, const char* name, std::string* error);
bool SimLoadConfigFile(const char* path, std::string* error);
// The first device with this id, or null.
SimDevice* SimFindDevice(DeviceId id);

// sim_clock.cpp
// Wall-clock milliseconds since 1970: a ramp goes on between runs, so it cannot be timed by
// a clock of this process. Tests install a fake with SimSetClock (null: the real one again).
using SimClock = int64_t (*)();
int64_t SimNowMilliseconds();
void SimSetClock(SimClock clock);

// sim_rules.cpp
// What a device makes of a value it is sent.
enum class SimHow { kTaken, kClamped, kWrapped };
struct SimAdjusted {
    int32_t value;  // what the device stores
    SimHow how;
};
using SimRule = SimAdjusted (*)(const SimDevice& d, int32_t value);
// Frequencies are clamped to min..max, phases wrapped into 0..phase_range-1, steps clamped to
// 1..phase_range-1 and times to 0 or more.
SimAdjusted SimRuleFrequency(const SimDevice& d, int32_t value);
SimAdjusted SimRulePhase(const SimDevice& d, int32_t value);
SimAdjusted SimRuleStep(const SimDevice& d, int32_t value);
SimAdjusted SimRuleTime(const SimDevice& d, int32_t value);
// What the call returns and what its trace line adds: 0 and "", or kSimAdjusted and
// "clamped to N" / "wrapped to N".
int32_t SimResultOf(const SimAdjusted& a);
std::string SimNoteOf(const SimAdjusted& a);

// sim_motion.cpp
// Phases of ramps and profiles: pure functions of the settings and the time since the start.
// Any int32 settings give an answer without dividing by zero (see README.md for the timing).
int32_t SimRampPhase(const SimSettings& s, int64_t elapsed_ms);
int32_t SimProfilePhase(const SimSettings& s, bool repeating, int64_t elapsed_ms);
// The phase the device shows at now_ms, playing or not.
int32_t SimPhaseAt(const SimStored& st, int64_t now_ms);
// Stops whatever plays, leaving the phase where it was at now_ms, and starts run (kNone: none).
void SimStartRun(SimStored& st, SimRun run, int64_t now_ms);

// sim_store_text.cpp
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

// sim_store_file.cpp
// The platform's file calls, with paths in UTF-8 and reasons as text in *error.
std::string SimGetEnv(const char* name);  // "" when unset
// Creates the directories the file at path lies in, where missing.
bool SimMakeParentDirectories(const std::string& path, std::string* error);
// Blocks until this process holds the lock on the file at path, creating it if need be.
bool SimLockFile(const std::string& path, SimFileLock* lock, std::string* error);
void SimUnlockFile(SimFileLock* lock);  // no-op unless held
enum class SimRead { kRead, kMissing, kFailed };
// Reads up to limit + 1 bytes, so a caller can tell a file beyond the limit.
SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, std::string* error);
// Replaces the file atomically: a temporary file beside it, then renamed over it.
bool SimReplaceFile(const std::string& path, const std::string& bytes, std::string* error);
bool SimRenameFile(const std::string& from, const std::string& to, std::string* error);

// sim_store.cpp
// ZEK_SIM_STATE, or <the user's state directory>/ostrel-sim/state; "" and *error if unknown.
std::string SimStatePath(std::string* error);
// Reads the state file under its lock (power-cycling it first when asked) and gives each
// configured device its record. Without a usable file it says why and keeps all in memory.
void SimStoreOpen(const std::string& path, bool power_cycle);
// Around each changing call: Begin takes the lock and reads the file, unless this burst of
// changing calls holds it already, and refreshes d from it; End keeps d's record for the
// file, unless the call left it as it was. The first call that changes nothing ends the
// burst with SimChangeFlush, which writes the file once and releases the lock, so a run's
// settings cost one write; the library's exit flushes too.
void SimChangeBegin(SimDevice& d);
void SimChangeEnd(const SimDevice& d);
void SimChangeFlush();
void SimChangeCancel();  // releases the lock if held, dropping what the burst changed

// sim_trace.cpp
// Decimal text of a number; unlike std::to_string it instantiates no exported std template.
std::string SimDecimal(int64_t value);
// The n bytes with '"', '\' and bytes outside 0x20..0x7e escaped as \", \\ and \xNN.
std::string SimEscape(const char* data, size_t n);
// The text up to its first NUL but at most n bytes, escaped and in quotes; null for null.
std::string SimTraceQuote(const char* text, size_t n);
std::string SimTraceBool(bool value);
std::string SimTraceIds(const DeviceId* ids, int count);  // [1, 2] or null
// name(args) -> result, then " note" when there is one, and a line end.
std::string SimTraceLine(const char* name, const std::string& args, int32_t result,
                         const std::string& note = "");
bool SimTraceOpen(const char* path, std::string* error);
void SimTraceClose();
void SimTraceWrite(const std::string& line);  // no-op without an open trace
bool SimTraceOn();                            // a trace is open, so its lines are worth building

#endif  // QRT_SIM_H
