// The simulated devices as they are before any configuration or Set call.
#include <cstring>

#include "sim.h"

namespace {

struct DeviceTemplate {
    const char* model;
    int32_t min_frequency;
    int32_t max_frequency;
    int32_t phase_range;
    int32_t frequency;
    int32_t phase;
    int32_t ramp_start;
    int32_t ramp_end;
    int32_t step;
    int32_t step_two;
    int32_t dwell;
    int32_t dwell_two;
    int32_t hold;
    int32_t idle;
};

// A 0.5-6 GHz 360-degree shifter and a 2-18 GHz 720-degree one, so the two differ in every value.
const DeviceTemplate kTemplates[] = {
    {"ODPS-6G360", 5000, 60000, 360, 24500, 0, 0, 90, 1, 1, 1000, 100, 10, 200},
    {"ODPS-18G720", 20000, 180000, 720, 100000, 45, 0, 360, 5, 10, 500, 50, 20, 1000},
};

}  // namespace

SimDevice SimDefaultDevice(int k) {
    const DeviceTemplate& t = kTemplates[k % 2 == 1 ? 0 : 1];
    SimDevice d{};
    d.id = static_cast<DeviceId>(k);
    d.serial = 10000 + k;
    std::strncpy(d.model, t.model, kSimModelMax);
    d.min_frequency = t.min_frequency;
    d.max_frequency = t.max_frequency;
    d.phase_range = t.phase_range;
    SimSettings& s = d.defaults;
    s.frequency = t.frequency;
    s.phase = t.phase;
    s.ramp_start = t.ramp_start;
    s.ramp_end = t.ramp_end;
    s.step = t.step;
    s.step_two = t.step_two;
    s.dwell = t.dwell;
    s.dwell_two = t.dwell_two;
    s.profile_dwell = t.dwell;
    s.hold = t.hold;
    s.idle = t.idle;
    s.profile_idle = t.idle;
    s.ramp_upwards = true;
    // The profile stays empty (length 0): nothing plays until an element is set.
    d.stored.settings = d.defaults;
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
