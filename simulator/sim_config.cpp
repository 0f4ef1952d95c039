// The simulated devices: as they are without configuration, and as the configuration makes
// them, global keys first, then [device N] sections holding a device's hardware keys and its
// power-on settings (the keys of the field table).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "sim.h"

namespace {

constexpr int64_t kNotGiven = INT64_MIN;

struct Config {
    int64_t devices = 2;
    int64_t num_devices_result = kNotGiven;  // the results are the device count when not given
    int64_t devinfo_result = kNotGiven;
    int section = -1;  // 0-based device of the current [device N] section, -1 before the first
    std::vector<SimDevice> devices_made;  // at the first section or the end of the file
};

// The keys besides the settings: the global ones come before the first [device N] section,
// the hardware of a device in one.
struct Key {
    const char* name;
    int64_t lo;
    int64_t hi;
    int64_t Config::*global;     // of a global key
    int32_t SimDevice::*member;  // of a hardware key but id and model
    int32_t defaults[2];         // of the two default devices
};

const Key kKeys[] = {
    {"devices", 0, kSimMaxDevices, &Config::devices, nullptr, {}},
    {"num_devices_result", INT32_MIN, INT32_MAX, &Config::num_devices_result, nullptr, {}},
    {"devinfo_result", INT32_MIN, INT32_MAX, &Config::devinfo_result, nullptr, {}},
    // A DeviceId is unsigned, and ids above INT32_MAX are worth simulating.
    {"id", 0, UINT32_MAX, nullptr, nullptr, {}},
    {"model", 0, 0, nullptr, nullptr, {}},
    {"serial", INT32_MIN, INT32_MAX, nullptr, &SimDevice::serial, {}},
    // A 0.5-6 GHz 360-degree shifter and a 2-18 GHz 720-degree one, so the two differ in
    // every value; their settings are the columns of the field table's defaults.
    {"min_frequency", INT32_MIN, INT32_MAX, nullptr, &SimDevice::min_frequency, {5000, 20000}},
    {"max_frequency", INT32_MIN, INT32_MAX, nullptr, &SimDevice::max_frequency, {60000, 180000}},
    {"phase_range", 1, INT32_MAX, nullptr, &SimDevice::phase_range, {360, 720}},  // a divisor
    {"init_status", INT32_MIN, INT32_MAX, nullptr, &SimDevice::init_status, {}},
};
const char* const kModels[] = {"ODPS-6G360", "ODPS-18G720"};

const Key* FindKey(const std::string& name) {
    const auto k = std::find_if(std::begin(kKeys), std::end(kKeys),
                                [&](const Key& k) { return name == k.name; });
    return k != std::end(kKeys) ? k : nullptr;
}

void MakeDevices(Config& c) {
    // Made again only when there are none, which leaves them as they were.
    if (c.devices_made.empty()) {
        c.devices_made = SimDefaultConfig(static_cast<int>(c.devices)).devices;
    }
}

bool TakeSection(Config& c, const SimLine& line, std::string* message) {
    int64_t n = 0;
    const SimNumber number = line.word == "device" ? SimParseInteger(line.value, 1, c.devices, &n)
                                                   : SimNumber::kNotNumber;
    if (number == SimNumber::kNotNumber) {
        *message = "bad section header " + SimQuoted(line.text);
    } else if (number == SimNumber::kOutOfRange) {
        *message =
            "device " + line.value + " is out of range (devices = " + SimDecimal(c.devices) + ")";
    } else {
        MakeDevices(c);
        c.section = static_cast<int>(n - 1);
        return true;
    }
    return false;
}

bool TakeKey(Config& c, const SimLine& line, std::string* message) {
    const std::string& key = line.word;
    const Key* k = FindKey(key);
    const SimField* f = SimFindField(key);
    const bool global = k != nullptr && k->global != nullptr;
    SimDevice* d = c.section >= 0 ? &c.devices_made[static_cast<size_t>(c.section)] : nullptr;
    if (!line.has_equals) {
        *message = "missing '='";
    } else if (k == nullptr && f == nullptr) {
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
        int64_t n = 0;
        if (!SimReadKeyNumber(key, line.value, k->lo, k->hi, &n, message)) {
            return false;
        }
        if (k->member != nullptr) {
            d->*k->member = static_cast<int32_t>(n);
        } else {
            d->id = static_cast<DeviceId>(n);
        }
        return true;
    } else if (line.rest.size() > static_cast<size_t>(kSimModelMax)) {
        // A model name is text to the end of the line, '#' included.
        *message = "model name longer than " + SimDecimal(kSimModelMax) + " bytes";
    } else if (line.rest.find('\0') != std::string::npos) {
        *message = "model name contains a NUL byte";
    } else {
        std::strncpy(d->model, line.rest.c_str(), kSimModelMax);  // the last byte stays 0
        return true;
    }
    return false;
}

// Hands the devices over when the whole text was read; otherwise leaves *out without any.
bool Parse(const std::string& name, const SimChunks& next, SimConfig* out, std::string* error) {
    Config c;
    error->clear();
    const bool ok = SimReadLines(
        name, 1, next,
        [&c](const SimLine& line, std::string* message) {
            return line.section ? TakeSection(c, line, message) : TakeKey(c, line, message);
        },
        error);
    *out = SimConfig{};
    if (ok) {
        MakeDevices(c);
        const auto given = [&](int64_t value) { return value != kNotGiven ? value : c.devices; };
        out->num_devices_result = static_cast<int32_t>(given(c.num_devices_result));
        out->devinfo_result = static_cast<int32_t>(given(c.devinfo_result));
        out->devices = std::move(c.devices_made);
    }
    return ok;
}

}  // namespace

bool SimParseConfigText(const std::string& text, const char* name, SimConfig* out,
                        std::string* error) {
    return Parse(name != nullptr ? name : "(null)", SimWholeText(text), out, error);
}

bool SimParseConfigFile(const char* path, SimConfig* out, std::string* error) {
    const std::string name = path != nullptr ? path : "(null)";
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        path != nullptr ? std::fopen(path, "rb") : nullptr, std::fclose);
    const int open_failure = errno;
    char buffer[4096];
    return Parse(
        name,
        [&](std::string_view* chunk) {
            if (f != nullptr) {
                errno = 0;
                *chunk = std::string_view(buffer, std::fread(buffer, 1, sizeof buffer, f.get()));
            }
            if (f != nullptr && !std::ferror(f.get())) {
                return true;
            }
            *error = name + ": cannot read: " + std::strerror(f != nullptr ? errno : open_failure);
            return false;
        },
        out, error);
}

SimDevice SimDefaultDevice(int k) {
    const int t = k % 2 == 1 ? 0 : 1;
    SimDevice d{};
    for (const Key& key : kKeys) {
        if (key.member != nullptr) {
            d.*key.member = key.defaults[t];
        }
    }
    d.id = static_cast<DeviceId>(k);
    d.serial = 10000 + k;
    std::strncpy(d.model, kModels[t], kSimModelMax);
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        const SimField& f = kSimFields[i];
        if (f.number != nullptr) {
            d.defaults.*f.number = f.defaults[t];
        } else if (f.flag != nullptr) {
            d.defaults.*f.flag = f.defaults[t] != 0;
        }
    }
    return d;
}

SimConfig SimDefaultConfig(int device_count) {
    SimConfig c{device_count, device_count, {}};
    for (int k = 1; k <= device_count; ++k) {
        c.devices.push_back(SimDefaultDevice(k));
    }
    return c;
}
