// The simulated devices, without configuration and as a configuration makes them, and the
// set-up of the process from its environment.
#include <cstring>
#include <utility>

#include "sim_device.h"
#include "sim_file.h"
#include "sim_host.h"
#include "sim_store.h"
#include "sim_text.h"
#include "sim_trace.h"
#include "sim_wait.h"

namespace {

constexpr int64_t kNotGiven = INT64_MIN;

struct Config {
    int64_t devices = 2;
    int64_t num_devices_result = kNotGiven;  // the results are the device count when not given
    int64_t devinfo_result = kNotGiven;
    int section = -1;  // 0-based device of the current [device N] section, -1 before the first
    std::vector<SimDevice> devices_made;  // at the first section or the end of the file
};

// The keys besides the settings: global ones before any [device N] section, hardware in one.
struct Key {
    const char* name;
    int64_t lo;
    int64_t hi;
    int64_t Config::*global;     // of a global key
    int32_t SimDevice::*member;  // of a hardware key but id and model
};

const Key kKeys[] = {
    {"devices", 0, kSimMaxDevices, &Config::devices, nullptr},
    {"num_devices_result", INT32_MIN, INT32_MAX, &Config::num_devices_result, nullptr},
    {"devinfo_result", INT32_MIN, INT32_MAX, &Config::devinfo_result, nullptr},
    // A DeviceId is unsigned, and ids above INT32_MAX are worth simulating.
    {"id", 0, UINT32_MAX, nullptr, nullptr},
    {"model", 0, 0, nullptr, nullptr},
    {"serial", INT32_MIN, INT32_MAX, nullptr, &SimDevice::serial},
    {"min_frequency", INT32_MIN, INT32_MAX, nullptr, &SimDevice::min_frequency},
    {"max_frequency", INT32_MIN, INT32_MAX, nullptr, &SimDevice::max_frequency},
    {"phase_range", 1, INT32_MAX, nullptr, &SimDevice::phase_range},  // a divisor
    {"init_status", INT32_MIN, INT32_MAX, nullptr, &SimDevice::init_status},
};

const SimShape kShape = {{"device"}, INT64_MAX, ""};

void MakeDevices(Config& c) {
    // Made only when there are none yet, which leaves those made as they were.
    if (c.devices_made.empty()) {
        c.devices_made.reserve(static_cast<size_t>(c.devices));
        for (int k = 1; k <= c.devices; ++k) {
            c.devices_made.push_back(SimDefaultDevice(k));
        }
    }
}

bool TakeSection(Config& c, const SimLine& line, std::string* message) {
    if (line.number < 1 || line.number > c.devices) {
        *message = "device " + std::string(line.value) +
                   " is out of range (devices = " + SimDecimal(c.devices) + ")";
        return false;
    }
    MakeDevices(c);
    c.section = static_cast<int>(line.number - 1);
    return true;
}

bool TakeKey(Config& c, const SimLine& line, std::string* message) {
    const std::string_view key = line.word;
    const Key* k = SimFind(kKeys, [&](const Key& k) { return key == k.name; });
    const SimField* f = SimFindField(key);
    const bool global = k != nullptr && k->global != nullptr;
    SimDevice* d = c.section >= 0 ? &c.devices_made[static_cast<size_t>(c.section)] : nullptr;
    if (k == nullptr && f == nullptr) {
        *message = "unknown key " + SimQuoted(key);
    } else if (global != (d == nullptr)) {
        *message = "key " + SimQuoted(key) +
                   (global ? " must come before the first [device N] section"
                           : " belongs in a [device N] section");
    } else if (global) {
        return SimReadKeyNumber(key, line.value, k->lo, k->hi, &(c.*k->global), message);
    } else if (f != nullptr) {
        // Taken as given, unclamped: the power-on state may hold values no Set would store.
        return SimReadField(*f, line.value, &d->defaults, message);
    } else if (key != "model") {
        int64_t n = k->member != nullptr ? d->*k->member : d->id;  // kept when refused
        const bool ok = SimReadKeyNumber(key, line.value, k->lo, k->hi, &n, message);
        if (k->member != nullptr) {
            d->*k->member = static_cast<int32_t>(n);
        } else {
            d->id = static_cast<DeviceId>(n);
        }
        return ok;
    } else if (line.rest.size() > static_cast<size_t>(kSimModelMax)) {
        // A model name is text to the end of the line, '#' included.
        *message = "model name longer than " + SimDecimal(kSimModelMax) + " bytes";
    } else if (line.rest.find('\0') != std::string::npos) {
        *message = "model name contains a NUL byte";
    } else {
        std::strncpy(d->model, std::string(line.rest).c_str(), kSimModelMax);  // the last stays 0
        return true;
    }
    return false;
}

}  // namespace

bool SimParseConfigText(const std::string& text, const std::string& name, SimConfig* out,
                        std::string* error) {
    Config c;
    const auto take = [&c](const SimLine& line, std::string* message) {
        return line.section ? TakeSection(c, line, message) : TakeKey(c, line, message);
    };
    *out = SimConfig{};
    if (!SimReadLines(name, 1, kShape, text, take, error)) {
        return false;
    }
    MakeDevices(c);
    const auto given = [&c](int64_t n) {
        return static_cast<int32_t>(n != kNotGiven ? n : c.devices);
    };
    const auto& made = c.devices_made;
    bool by_place = true;
    for (size_t k = 0; k < made.size(); ++k) {
        by_place = by_place && made[k].id == k + 1;
    }
    *out = {given(c.num_devices_result), given(c.devinfo_result), std::move(c.devices_made),
            by_place};
    return true;
}

bool SimParseConfigFile(const std::string& path, SimConfig* out, std::string* error) {
    SimHandle h = kSimNoHandle;
    std::string why;
    std::string bytes;
    const SimGot got = SimOpenWaiting(path, SimOpenFor::kRead, &h, &why);
    // Never cut: a file too long to read whole is refused.
    bool read = false;
    if (got == SimGot::kOk) {
        read = SimReadAll(h, kSimStateMaxBytes, &bytes, &why);
    }
    SimCloseFile(h);
    if (read && bytes.size() <= kSimStateMaxBytes) {
        return SimParseConfigText(bytes, path, out, error);
    }
    *out = SimConfig{};
    *error = path + ": cannot read: " +
             (read ? "larger than " + SimDecimal(kSimStateMaxBytes) + " bytes" : why);
    return false;
}

SimDevice SimDefaultDevice(int k) {
    // Device 1 is a 0.5-6 GHz 360-degree shifter, device 2 a 2-18 GHz 720-degree one.
    const int model = k % 2 == 1 ? 0 : 1;
    SimDevice d{};
    d.id = static_cast<DeviceId>(k);
    d.serial = 10000 + k;
    std::strcpy(d.model, model == 0 ? "ODPS-6G360" : "ODPS-18G720");
    d.min_frequency = model == 0 ? 5000 : 20000;
    d.max_frequency = model == 0 ? 60000 : 180000;
    d.phase_range = model == 0 ? 360 : 720;
    d.init_status = 0;
    d.defaults = SimPowerOnSettings(model);
    return d;
}

SimBus& SimGlobal() {
    // Built at first use, so loading the library does no work of its own.
    static SimBus bus{};
    return bus;
}

void SimStart() {
    SimBus& b = SimGlobal();
    if (b.started) {
        return;
    }
    b.started = true;
    if (SimHostRefuses()) {
        return;  // no devices, no trace, no state file
    }
#if defined(QRT_BUILDING_LIBRARY)
    // A program that reaches the simulator without qrt-sim may have meant the maker's library:
    // its run is told, whatever its devices look like. qrt-sim's mark is not one of the
    // ZEK_SIM_ settings, which a caller clears for a clean run. The unit tests link this code,
    // not the library, and speak for themselves.
    if (SimGetEnv("QRT_SIM_LAUNCHER").empty()) {
        SimComplain(
            "this is the simulator, not the maker's library: the devices are simulated "
            "(qrt-sim runs a program on it without this line)");
    }
#endif
    std::string error;
    const std::string config = SimGetEnv("ZEK_SIM_CONFIG");
    if (config.empty()) {
        SimParseConfigText("", "", &b.config, &error);  // the default devices: never refused
    } else if (!SimParseConfigFile(config, &b.config, &error)) {
        SimComplain(error);
    }
    const std::string trace = SimGetEnv("ZEK_SIM_TRACE");
    if (!trace.empty()) {
        if (!SimTraceOpen(trace, &error)) {
            SimComplain(error);
        }
    }
    std::string state = SimGetEnv("ZEK_SIM_STATE");
    const std::string folder = state.empty() ? SimStateFolder() : "";
    if (!folder.empty()) {
        state = folder + kSimSeparators[0] + "ostrel-sim" + kSimSeparators[0] + "state";
    } else if (state.empty()) {
        SimComplain(std::string("no state file: neither ZEK_SIM_STATE nor ") + kSimStateHome +
                    " is set; settings are not kept");
    }
    // Any value but empty or 0 asks for a power cycle.
    const std::string cycle = SimGetEnv("ZEK_SIM_POWER_CYCLE");
    SimStoreOpen(state, !cycle.empty() && cycle != "0", b.config.devices);
}

SimDevice* SimFindDevice(DeviceId id) {
    std::vector<SimDevice>& devices = SimGlobal().config.devices;
    if (SimGlobal().config.ids_by_place) {
        return id >= 1 && id <= devices.size() ? &devices[id - 1] : nullptr;
    }
    return SimFind(devices, [id](const SimDevice& d) { return d.id == id; });
}
