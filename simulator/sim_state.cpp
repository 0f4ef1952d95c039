// The one simulated bus of the process and its set-up from the environment.
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

void Complain(const std::string& message) {
    std::fprintf(stderr, "ZEK simulator: %s\n", message.c_str());
}

// Any value but empty or 0 asks for it.
bool PowerCycleRequested() {
    const std::string value = SimGetEnv("ZEK_SIM_POWER_CYCLE");
    return !value.empty() && value != "0";
}

// The Load functions below keep the devices in memory only.
void StartWithoutEnvironment(SimState& s) {
    SimChangeCancel();
    s.started = true;
    s.store = SimStore{};
}

}  // namespace

SimState& SimGlobal() {
    // Built at first use, so loading the library does no work of its own.
    static SimState state{};
    return state;
}

void SimStart() {
    SimState& s = SimGlobal();
    if (s.started) {
        return;
    }
    s.started = true;
    std::string error;
    const char* config = std::getenv("ZEK_SIM_CONFIG");
    if (config != nullptr && config[0] != '\0') {
        if (!SimParseConfigFile(config, &s.config, &error)) {
            Complain(error);
        }
    } else {
        s.config = SimDefaultConfig(2);
    }
    const char* trace = std::getenv("ZEK_SIM_TRACE");
    if (trace != nullptr && trace[0] != '\0' && !SimTraceOpen(trace, &error)) {
        Complain(error);
    }
    const std::string state = SimStatePath(&error);
    if (state.empty()) {
        Complain(error + "; settings are not kept");
    }
    SimStoreOpen(state, PowerCycleRequested());
}

void SimReset() {
    SimChangeFlush();  // as the library's exit does
    SimTraceClose();
    SimGlobal() = SimState{};
}

void SimLoadDefaults() {
    SimState& s = SimGlobal();
    StartWithoutEnvironment(s);
    s.config = SimDefaultConfig(2);
}

bool SimLoadConfigText(const std::string& text, const char* name, std::string* error) {
    SimState& s = SimGlobal();
    StartWithoutEnvironment(s);
    return SimParseConfigText(text, name, &s.config, error);
}

bool SimLoadConfigFile(const char* path, std::string* error) {
    SimState& s = SimGlobal();
    StartWithoutEnvironment(s);
    return SimParseConfigFile(path, &s.config, error);
}

SimDevice* SimFindDevice(DeviceId id) {
    for (SimDevice& d : SimGlobal().config.devices) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}
