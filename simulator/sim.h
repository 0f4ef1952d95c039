// Internals of the simulated device-control library, shared by its exports and its tests; the
// platform's primitives are in sim_file.h.
#ifndef QRT_SIM_H
#define QRT_SIM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "qrt_device.h"
#include "sim_file.h"

constexpr int kSimMaxDevices = 1024;
constexpr int kSimModelMax = 255;  // bytes of a model name, without the terminator
constexpr int kSimProfileSize = 50;
constexpr int kSimMaxLineLength = 1024;  // bytes of a line of either file, without the line end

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
};

// The first element of all that is holds for, or null.
template <typename All, typename Is>
auto SimFind(All& all, Is is) -> decltype(&*std::begin(all)) {
    const auto it = std::find_if(std::begin(all), std::end(all), is);
    return it != std::end(all) ? &*it : nullptr;
}

// sim_lines.cpp: text helpers. Reads key's value, a decimal integer in lo..hi (a sign, digits).
bool SimReadKeyNumber(const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message);
std::string SimDecimal(int64_t value);
std::string SimSeconds(int ms);  // "3 s"
void SimAppendDecimal(std::string& out, int64_t value);
// The n bytes with '"', '\' and bytes outside 0x20..0x7e escaped as \", \\ and \xNN.
std::string SimEscape(const char* data, size_t n);
std::string SimQuoted(const std::string& s);       // escaped, in single quotes: a file's bytes
std::string SimQuotedStart(const std::string& s);  // its first 40 bytes, and "..." if longer
std::string SimAtLine(const std::string& name, long line_no, const std::string& message);
// A file's first line, after a byte-order mark and without its line end; *rest what follows it.
std::string_view SimFirstLine(std::string_view text, std::string_view* rest);
// "ZEK simulator: message" on stderr, one line whatever a path in it holds.
void SimComplain(const std::string& message);

// sim_lines.cpp: the reader of both files: "[word N]" headers, "key = value", '#' comments.
struct SimLine {
    long line_no;
    bool section;       // "[word N]"; otherwise "key = value", or the bare word (no '=')
    bool has_equals;    // a key line has its '='
    int64_t number;     // the section's N
    std::string word;   // the section's word, the key, or the whole line when it has no '='
    std::string value;  // the section's N, or the value up to a '#', without outer blanks
    std::string rest;   // a key line's whole text after '=', '#' included, without outer blanks
    std::string text;   // the line without outer blanks, for messages
};
// What a file's lines may be besides "key = value": "[word N]", N within -max-1..max.
struct SimShape {
    std::vector<std::string> words;
    int64_t max;
    std::string bare;  // the one line allowed without '=', "" for none
};
// Hands take each header, key line and bare word of the text, its first line numbered line_no;
// false with *error "name:line: message" when take (saying *message) or the reader refuses a
// line: one over kSimMaxLineLength bytes, or a header or a line without '=' off the shape. A
// line ends in LF or CR LF; a UTF-8 byte-order mark starting line 1 is skipped.
bool SimReadLines(const std::string& name, long line_no, const SimShape& shape,
                  std::string_view text,
                  const std::function<bool(const SimLine& line, std::string* message)>& take,
                  std::string* error);

// sim_fields.cpp: the one table of device settings, a row each, which the readers, the writer,
// the default devices and the calls all walk or name.
enum class SimHow { kTaken, kClamped, kWrapped, kIgnored };
struct SimAdjusted {  // what a device makes of a value it is sent
    int32_t value;
    SimHow how;
};
struct SimField {
    const char* key;               // in the configuration and the state file
    int32_t SimSettings::*number;  // of a number, else null
    bool SimSettings::*flag;       // of a flag, else null; the profile has neither
    SimAdjusted (*rule)(const SimDevice&, int32_t value);  // a number's, else null
    int32_t power_on[2];  // devices 1 and 2 as they come (a flag's 0 or 1; the profile empty)
};
extern const SimField kSimFields[];
extern const size_t kSimFieldCount;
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
bool SimReadField(const SimField& f, const std::string& value, SimSettings* s,
                  std::string* message);
std::string SimFieldText(const SimField& f, const SimSettings& s);  // as the reader takes it
bool SimSettingsEqual(const SimSettings& a, const SimSettings& b);  // as their texts would be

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

// sim_trace.cpp: the text up to its first NUL, n bytes at most, escaped and quoted; null for null.
std::string SimTraceQuote(const char* text, size_t n);
bool SimTraceOpen(const std::string& path, std::string* error);
void SimTraceClose();
bool SimTraceOn();                            // a trace is open, so its lines are worth building
void SimTraceWrite(const std::string& line);  // the first failure to write is said once

constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state file counts as damaged

// sim_wait.cpp: the run's one wait budget, shared by every wait on another program (a lock, a
// FIFO's other end, a file Windows keeps open for a moment), so that none adds up past it: wall
// time, the tries counted with the pauses between them.
constexpr int kSimWaitMs = 3000;
void SimWaitReset();               // the whole budget again, as for a new run (the tests' runs)
struct SimWait {                   // one wait on another program
    int tries;                     // pauses made since the pauses were last short
    int64_t began_ns, counted_ns;  // as it began; up to where it is drawn from the budget
    int64_t left_ns;               // of the budget as it began
};
SimWait SimWaitBegin();  // before its first try
// Pauses before the next try: a short pause, growing, within what is left of the budget; false,
// without a pause, once the budget is spent.
bool SimWaitPause(SimWait* w);
void SimWaitEnd(const SimWait& w);  // the wait ended without running out: the rest counts
// What was waited for, and how long the last wait that ran out took: "what for 3 s" when it
// began with the whole budget.
std::string SimWaitSaid(const char* what);
// Calls attempt until it answers anything but kWouldBlock, pausing between tries within the
// budget; its last answer.
SimGot SimTryWithin(const std::function<SimGot()>& attempt);
// Opens path, trying again within the budget while the open would block.
SimGot SimOpenWaiting(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why);
// Reads h to its end, or limit + 1 bytes at most, waiting for a pipe's writer within the
// budget; false with *why "nothing written to it for 3 s" when it ran out.
bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why);
// Writes all the bytes, waiting for a pipe's reader within the budget: kWouldBlock with *why "no
// program reads it for 3 s" when it ran out.
SimGot SimWriteAll(SimHandle h, const std::string& bytes, std::string* why);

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
// held (*lock), else the line why not; meanwhile is called before each try but the first.
std::string SimLockTake(const std::string& name, SimHandle* lock, void (*meanwhile)());
void SimLockRelease(SimHandle lock);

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
// The device's record as the file holds it now, else its power-on state.
SimStored SimStoredOf(const SimDevice& d);
// Applies change to that record as one complete update of the file before it returns; a
// change that leaves the record as it was writes nothing and takes no lock.
void SimStoreChange(const SimDevice& d, const std::function<void(SimStored&)>& change);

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
// setting a section lacks is the power-on one of its serial (null: all 0).
bool SimParseState(const std::string& text, const std::string& name,
                   const std::function<SimSettings(int32_t serial)>& power_on,
                   std::vector<SimRecord>* out, std::string* error);
// SimParseState, sparing the records known already: where the text is laid out as this version
// writes it, a record whose sections known finds byte for byte the same (its record, else null)
// is taken from there, and only the others are read; *texts are each record's sections in the
// text (empty where it is laid out otherwise). Damage is reported as SimParseState reports it.
bool SimParseStateKnowing(const std::string& text, const std::string& name,
                          const std::function<SimSettings(int32_t serial)>& power_on,
                          const std::function<const SimStored*(int32_t, std::string_view)>& known,
                          std::vector<SimRecord>* out, std::vector<std::string_view>* texts,
                          std::string* error);
// Every record as on power-on: the flash image live, nothing playing; unsaved records go.
void SimPowerCycle(std::vector<SimRecord>* records);

#endif  // QRT_SIM_H
