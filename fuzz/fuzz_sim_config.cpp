// The simulator's configuration reader: any text gives devices or one error, never both.
#include <cstdlib>
#include <string>

#include "sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SimConfig config;
    std::string error;
    bool ok = SimParseConfigText(text, "fuzz.cfg", &config, &error);
    if (ok != error.empty()) {
        std::abort();
    }
    if (!ok && !config.devices.empty()) {
        std::abort();
    }
    if (config.devices.size() > static_cast<size_t>(kSimMaxDevices)) {
        std::abort();
    }
    for (const SimDevice& device : config.devices) {
        if (std::string(device.model).size() > static_cast<size_t>(kSimModelMax)) {
            std::abort();
        }
    }
    return 0;
}
