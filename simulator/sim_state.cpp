// The one simulated bus of the process and its set-up from the environment.
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

void Complain(const std::string& message) {
    std::fprintf(stderr, "ZEK simulator: %s\n", message.c_str());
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
}

void SimReset() {
    SimTraceClose();
    SimGlobal() = SimState{};
}

void SimLoadDefaults() {
    SimState& s = SimGlobal();
    s.started = true;
    s.config = SimDefaultConfig(2);
}

bool SimLoadConfigText(const std::string& text, const char* name, std::string* error) {
    SimState& s = SimGlobal();
    s.started = true;
    return SimParseConfigText(text, name, &s.config, error);
}

bool SimLoadConfigFile(const char* path, std::string* error) {
    SimState& s = SimGlobal();
    s.started = true;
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
