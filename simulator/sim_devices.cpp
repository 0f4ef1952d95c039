// The simulated devices as they are before any configuration or Set call.
#include <cstring>

#include "sim.h"

namespace {

struct DeviceTemplate {
    const char* model;
    int32_t min_frequency;
    int32_t max_frequency;
    int32_t phase_range;
};

// A 0.5-6 GHz 360-degree shifter and a 2-18 GHz 720-degree one, so the two differ in every
// value; their settings are the columns of the field table's defaults.
const DeviceTemplate kTemplates[] = {
    {"ODPS-6G360", 5000, 60000, 360},
    {"ODPS-18G720", 20000, 180000, 720},
};

}  // namespace

SimDevice SimDefaultDevice(int k) {
    const int t = k % 2 == 1 ? 0 : 1;
    SimDevice d{};
    d.id = static_cast<DeviceId>(k);
    d.serial = 10000 + k;
    std::strncpy(d.model, kTemplates[t].model, kSimModelMax);
    d.min_frequency = kTemplates[t].min_frequency;
    d.max_frequency = kTemplates[t].max_frequency;
    d.phase_range = kTemplates[t].phase_range;
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        const SimField& f = kSimFields[i];
        if (f.kind == SimKind::kNumber) {
            d.defaults.*f.number = f.defaults[t];
        } else if (f.kind == SimKind::kFlag) {
            d.defaults.*f.flag = f.defaults[t] != 0;
        }
    }
    return d;
}

SimConfig SimDefaultConfig(int device_count) {
    SimConfig c;
    c.num_devices_result = device_count;
    c.devinfo_result = device_count;
    c.devices.reserve(static_cast<size_t>(device_count));
    for (int k = 1; k <= device_count; ++k) {
        c.devices.push_back(SimDefaultDevice(k));
    }
    return c;
}
