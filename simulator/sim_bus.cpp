// The one simulated bus of the process and its set-up from the environment.
#include <algorithm>
#include <cstdlib>

#include "sim_store.h"

namespace {

// The Load functions below keep what the devices store in memory only.
SimBus& StartWithoutEnvironment() {
    SimBus& b = SimGlobal();
    b.started = true;
    SimStoreOpen("", false);
    return b;
}

}  // namespace

SimBus& SimGlobal() {
    // Built at first use, so loading the library does no work of its own.
    static SimBus bus{};
    return bus;
}

void SimComplain(const std::string& message) {
    std::fprintf(stderr, "ZEK simulator: %s\n", message.c_str());
}

void SimStart() {
    SimBus& b = SimGlobal();
    if (b.started) {
        return;
    }
    b.started = true;
    std::string error;
    const char* config = std::getenv("ZEK_SIM_CONFIG");
    if (config == nullptr || config[0] == '\0') {
        b.config = SimDefaultConfig(2);
    } else if (!SimParseConfigFile(config, &b.config, &error)) {
        SimComplain(error);
    }
    const char* trace = std::getenv("ZEK_SIM_TRACE");
    if (trace != nullptr && trace[0] != '\0' && !SimTraceOpen(trace, &error)) {
        SimComplain(error);
    }
    std::string state = SimGetEnv("ZEK_SIM_STATE");
    if (state.empty()) {
        state = SimDefaultStatePath();
    }
    // Any value but empty or 0 asks for a power cycle.
    const std::string cycle = SimGetEnv("ZEK_SIM_POWER_CYCLE");
    SimStoreOpen(state, !cycle.empty() && cycle != "0");
}

void SimReset() {
    SimTraceClose();
    SimStoreOpen("", false);
    SimGlobal() = SimBus{};
}

void SimLoadDefaults() {
    StartWithoutEnvironment().config = SimDefaultConfig(2);
}

bool SimLoadConfigText(const std::string& text, const char* name, std::string* error) {
    return SimParseConfigText(text, name, &StartWithoutEnvironment().config, error);
}

bool SimLoadConfigFile(const char* path, std::string* error) {
    return SimParseConfigFile(path, &StartWithoutEnvironment().config, error);
}

SimDevice* SimFindDevice(DeviceId id) {
    std::vector<SimDevice>& all = SimGlobal().config.devices;
    const auto d =
        std::find_if(all.begin(), all.end(), [id](const SimDevice& x) { return x.id == id; });
    return d != all.end() ? &*d : nullptr;
}
