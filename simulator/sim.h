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

// What the Set* calls change, kept apart so SaveSettings (and a later state file) can copy it.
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
    int32_t profile[kSimProfileSize];
};

struct SimDevice {
    DeviceId id;
    int32_t serial;
    char model[kSimModelMax + 1];
    int32_t min_frequency;
    int32_t max_frequency;
    int32_t init_status;
    SimSettings settings;
    SimSettings saved;  // as of the last SaveSettings; starts equal to settings
    bool open;
    bool ramp_running;
    int32_t profile_mode;
};

struct SimConfig {
    int32_t num_devices_result;
    int32_t devinfo_result;
    std::vector<SimDevice> devices;
};

struct SimState {
    bool started;  // configuration and trace set up
    bool test_mode;
    SimConfig config;
};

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
// First-call work of every export: reads ZEK_SIM_CONFIG and ZEK_SIM_TRACE once.
void SimStart();
// Forgets configuration and trace, so the next export call starts afresh (for tests).
void SimReset();
// These replace the devices and count as started, so the environment is not consulted.
void SimLoadDefaults();
bool SimLoadConfigText(const std::string& text, const char* name, std::string* error);
bool SimLoadConfigFile(const char* path, std::string* error);
// The first device with this id, or null.
SimDevice* SimFindDevice(DeviceId id);

// sim_trace.cpp
// Decimal text of a number; unlike std::to_string it instantiates no exported std template.
std::string SimDecimal(int64_t value);
// The n bytes with '"', '\' and bytes outside 0x20..0x7e escaped as \", \\ and \xNN.
std::string SimEscape(const char* data, size_t n);
// The text up to its first NUL but at most n bytes, escaped and in quotes; null for null.
std::string SimTraceQuote(const char* text, size_t n);
std::string SimTraceBool(bool value);
std::string SimTraceIds(const DeviceId* ids, int count);  // [1, 2] or null
std::string SimTraceLine(const char* name, const std::string& args, int32_t result);
bool SimTraceOpen(const char* path, std::string* error);
void SimTraceClose();
void SimTraceWrite(const std::string& line);  // no-op without an open trace

#endif  // QRT_SIM_H
