// The simulated devices: as they are without configuration, and as the configuration makes
// them, global keys first, then [device N] sections holding a device's hardware keys and its
// power-on settings (the keys of the field table).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

// The keys besides the settings: the global ones come before the first [device N] section,
// the hardware of a device in one.
struct Key {
    const char* name;
    bool global;
    int64_t lo;
    int64_t hi;
    int32_t SimDevice::*member;  // of a hardware key but id and model
};

const Key kKeys[] = {
    {"devices", true, 0, kSimMaxDevices, nullptr},
    {"num_devices_result", true, INT32_MIN, INT32_MAX, nullptr},
    {"devinfo_result", true, INT32_MIN, INT32_MAX, nullptr},
    // A DeviceId is unsigned, and ids above INT32_MAX are worth simulating.
    {"id", false, 0, UINT32_MAX, nullptr},
    {"model", false, 0, 0, nullptr},
    {"serial", false, INT32_MIN, INT32_MAX, &SimDevice::serial},
    {"min_frequency", false, INT32_MIN, INT32_MAX, &SimDevice::min_frequency},
    {"max_frequency", false, INT32_MIN, INT32_MAX, &SimDevice::max_frequency},
    {"phase_range", false, 1, INT32_MAX, &SimDevice::phase_range},  // a divisor
    {"init_status", false, INT32_MIN, INT32_MAX, &SimDevice::init_status},
};
constexpr size_t kGlobalKeys = 3;  // the first rows

struct Config {
    int64_t global[kGlobalKeys];  // the device count, then the two results
    bool given[kGlobalKeys];
    int section;  // 0-based device of the current [device N] section, -1 before the first
    bool built;   // devices created, which the first section or the end of the file does
    std::vector<SimDevice> devices;
};

const Key* FindKey(const std::string& name) {
    for (const Key& k : kKeys) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

void BuildDevices(Config& c) {
    if (!c.built) {
        c.devices = SimDefaultConfig(static_cast<int>(c.global[0])).devices;
        c.built = true;
    }
}

bool TakeSection(Config& c, const SimLine& line, std::string* message) {
    int64_t n = 0;
    const SimNumber number = line.word == "device" ? SimParseInteger(line.value, 1, c.global[0], &n)
                                                   : SimNumber::kNotNumber;
    if (number == SimNumber::kNotNumber) {
        *message = "bad section header " + SimQuoted(line.text);
        return false;
    }
    if (number == SimNumber::kOutOfRange) {
        *message =
            "device " + line.value + " is out of range (devices = " + SimDecimal(c.global[0]) + ")";
        return false;
    }
    BuildDevices(c);
    c.section = static_cast<int>(n - 1);
    return true;
}

// A model name is text to the end of the line, '#' included.
bool TakeModel(SimDevice& d, const std::string& name, std::string* message) {
    if (name.size() > static_cast<size_t>(kSimModelMax)) {
        *message = "model name longer than " + SimDecimal(kSimModelMax) + " bytes";
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        *message = "model name contains a NUL byte";
        return false;
    }
    std::memset(d.model, 0, sizeof d.model);
    std::memcpy(d.model, name.data(), name.size());
    return true;
}

bool TakeKey(Config& c, const SimLine& line, std::string* message) {
    const std::string& key = line.word;
    const Key* k = FindKey(key);
    const SimField* f = SimFindField(key);
    const bool global = k != nullptr && k->global;
    if (k == nullptr && f == nullptr) {
        *message = "unknown key " + SimQuoted(key);
        return false;
    }
    if (c.section < 0 && !global) {
        *message = "key " + SimQuoted(key) + " belongs in a [device N] section";
        return false;
    }
    if (c.section >= 0 && global) {
        *message = "key " + SimQuoted(key) + " must come before the first [device N] section";
        return false;
    }
    if (global) {
        const size_t i = static_cast<size_t>(k - kKeys);
        c.given[i] = true;
        return SimReadKeyNumber(key, line.value, k->lo, k->hi, &c.global[i], message);
    }
    SimDevice& d = c.devices[static_cast<size_t>(c.section)];
    if (f != nullptr) {
        // Taken as given, unclamped: the power-on state may hold values no Set would store.
        return SimReadField(*f, line.value, &d.defaults, message);
    }
    if (key == "model") {
        return TakeModel(d, line.rest, message);
    }
    int64_t n = 0;
    if (!SimReadKeyNumber(key, line.value, k->lo, k->hi, &n, message)) {
        return false;
    }
    if (k->member != nullptr) {
        d.*k->member = static_cast<int32_t>(n);
    } else {
        d.id = static_cast<DeviceId>(n);
    }
    return true;
}

bool TakeLine(Config& c, const SimLine& line, std::string* message) {
    if (line.section) {
        return TakeSection(c, line, message);
    }
    if (!line.has_equals) {
        *message = "missing '='";
        return false;
    }
    return TakeKey(c, line, message);
}

void Begin(SimLineReader& r, Config& c, const char* name) {
    c = Config{};
    c.global[0] = 2;
    c.section = -1;
    SimLinesBegin(
        r, name != nullptr ? name : "(null)", 1,
        [&c](const SimLine& line, std::string* message) { return TakeLine(c, line, message); });
}

// Hands the devices over when the whole file was read; otherwise leaves *out without any.
bool Conclude(Config& c, const SimLineReader& r, bool ok, SimConfig* out, std::string* error) {
    *out = SimConfig{};
    *error = r.error;
    if (ok) {
        BuildDevices(c);
        out->num_devices_result = static_cast<int32_t>(c.given[1] ? c.global[1] : c.global[0]);
        out->devinfo_result = static_cast<int32_t>(c.given[2] ? c.global[2] : c.global[0]);
        out->devices = std::move(c.devices);
    }
    return ok;
}

}  // namespace

bool SimParseConfigText(const std::string& text, const char* name, SimConfig* out,
                        std::string* error) {
    SimLineReader r;
    Config c;
    Begin(r, c, name);
    const bool ok = SimLinesFeed(r, text.data(), text.size()) && SimLinesEnd(r);
    return Conclude(c, r, ok, out, error);
}

bool SimParseConfigFile(const char* path, SimConfig* out, std::string* error) {
    SimLineReader r;
    Config c;
    Begin(r, c, path);
    errno = 0;
    std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    bool ok = f != nullptr;
    char buffer[4096];
    size_t n = sizeof buffer;
    while (ok && n == sizeof buffer) {
        errno = 0;
        n = std::fread(buffer, 1, sizeof buffer, f);
        ok = SimLinesFeed(r, buffer, n);
    }
    if (f == nullptr || (ok && std::ferror(f))) {
        r.error = r.name + ": cannot read: " + std::strerror(errno);
        ok = false;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return Conclude(c, r, ok && SimLinesEnd(r), out, error);
}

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
