// Reads the simulator's configuration: global keys first, then [device N] sections holding a
// device's hardware keys and its power-on settings (the keys of the field table).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim.h"

namespace {

struct Config {
    int32_t device_count;
    bool has_num_result;
    int32_t num_result;
    bool has_devinfo_result;
    int32_t devinfo_result;
    int section;  // 0-based device of the current [device N] section, -1 before the first
    bool built;   // devices created, which the first section or the end of the file does
    std::vector<SimDevice> devices;
};

// The hardware of a device, besides its id and model.
struct HardwareKey {
    const char* name;
    int32_t SimDevice::*member;
    int64_t lo;  // phase_range is a divisor
};

const HardwareKey kHardwareKeys[] = {
    {"serial", &SimDevice::serial, INT32_MIN},
    {"min_frequency", &SimDevice::min_frequency, INT32_MIN},
    {"max_frequency", &SimDevice::max_frequency, INT32_MIN},
    {"phase_range", &SimDevice::phase_range, 1},
    {"init_status", &SimDevice::init_status, INT32_MIN},
};

const char* const kGlobalKeys[] = {"devices", "num_devices_result", "devinfo_result"};

const HardwareKey* FindHardwareKey(const std::string& key) {
    for (const HardwareKey& k : kHardwareKeys) {
        if (key == k.name) {
            return &k;
        }
    }
    return nullptr;
}

bool IsDeviceKey(const std::string& key) {
    return key == "id" || key == "model" || FindHardwareKey(key) != nullptr ||
           SimFindField(key) != nullptr;
}

bool IsGlobalKey(const std::string& key) {
    for (const char* k : kGlobalKeys) {
        if (key == k) {
            return true;
        }
    }
    return false;
}

void BuildDevices(Config& c) {
    if (!c.built) {
        c.devices = SimDefaultConfig(c.device_count).devices;
        c.built = true;
    }
}

bool TakeSection(Config& c, const SimLine& line, std::string* message) {
    int64_t n = 0;
    const SimNumber number = line.word == "device"
                                 ? SimParseInteger(line.value, 1, c.device_count, &n)
                                 : SimNumber::kNotNumber;
    if (number == SimNumber::kNotNumber) {
        *message = "bad section header " + SimQuoted(line.text);
        return false;
    }
    if (number == SimNumber::kOutOfRange) {
        *message = "device " + line.value +
                   " is out of range (devices = " + SimDecimal(c.device_count) + ")";
        return false;
    }
    BuildDevices(c);
    c.section = static_cast<int>(n - 1);
    return true;
}

bool TakeGlobalKey(Config& c, const std::string& key, const std::string& value,
                   std::string* message) {
    int64_t n = 0;
    if (key == "devices") {
        if (!SimReadKeyNumber(key, value, 0, kSimMaxDevices, &n, message)) {
            return false;
        }
        c.device_count = static_cast<int32_t>(n);
    } else if (IsGlobalKey(key)) {
        if (!SimReadKeyNumber(key, value, INT32_MIN, INT32_MAX, &n, message)) {
            return false;
        }
        const bool num = key == "num_devices_result";
        (num ? c.has_num_result : c.has_devinfo_result) = true;
        (num ? c.num_result : c.devinfo_result) = static_cast<int32_t>(n);
    } else if (IsDeviceKey(key)) {
        *message = "key " + SimQuoted(key) + " belongs in a [device N] section";
        return false;
    } else {
        *message = "unknown key " + SimQuoted(key);
        return false;
    }
    return true;
}

bool TakeDeviceKey(Config& c, const SimLine& line, std::string* message) {
    SimDevice& d = c.devices[static_cast<size_t>(c.section)];
    const std::string& key = line.word;
    int64_t n = 0;
    if (key == "model") {
        // A model name is text to the end of the line, '#' included.
        const std::string& name = line.rest;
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
    } else if (key == "id") {
        // A DeviceId is unsigned, and ids above INT32_MAX are worth simulating.
        if (!SimReadKeyNumber(key, line.value, 0, UINT32_MAX, &n, message)) {
            return false;
        }
        d.id = static_cast<DeviceId>(n);
    } else if (const HardwareKey* k = FindHardwareKey(key)) {
        if (!SimReadKeyNumber(key, line.value, k->lo, INT32_MAX, &n, message)) {
            return false;
        }
        d.*k->member = static_cast<int32_t>(n);
    } else if (const SimField* f = SimFindField(key)) {
        // Taken as given, unclamped: the power-on state may hold values no Set would store.
        return SimReadField(*f, line.value, &d.defaults, message);
    } else if (IsGlobalKey(key)) {
        *message = "key " + SimQuoted(key) + " must come before the first [device N] section";
        return false;
    } else {
        *message = "unknown key " + SimQuoted(key);
        return false;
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
    return c.section < 0 ? TakeGlobalKey(c, line.word, line.value, message)
                         : TakeDeviceKey(c, line, message);
}

void Begin(SimLineReader& r, Config& c, const char* name) {
    c = Config{};
    c.device_count = 2;
    c.section = -1;
    SimLinesBegin(
        r, name != nullptr ? name : "(null)", 1,
        [&c](const SimLine& line, std::string* message) { return TakeLine(c, line, message); });
}

// Hands the devices over when the whole file was read; otherwise leaves *out without any.
bool Conclude(Config& c, bool ok, SimConfig* out) {
    if (ok) {
        BuildDevices(c);
        out->num_devices_result = c.has_num_result ? c.num_result : c.device_count;
        out->devinfo_result = c.has_devinfo_result ? c.devinfo_result : c.device_count;
        out->devices = std::move(c.devices);
    } else {
        out->num_devices_result = 0;
        out->devinfo_result = 0;
        out->devices.clear();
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
    *error = r.error;
    return Conclude(c, ok, out);
}

bool SimParseConfigFile(const char* path, SimConfig* out, std::string* error) {
    SimLineReader r;
    Config c;
    Begin(r, c, path);
    errno = 0;
    std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        *error = r.name + ": cannot read: " + std::strerror(errno);
        return Conclude(c, false, out);
    }
    char buffer[4096];
    bool ok = true;
    size_t n = 0;
    do {
        errno = 0;
        n = std::fread(buffer, 1, sizeof buffer, f);
        ok = SimLinesFeed(r, buffer, n);
    } while (ok && n == sizeof buffer);
    error->clear();
    if (ok && std::ferror(f)) {
        *error = r.name + ": cannot read: " + std::strerror(errno);
        ok = false;
    }
    std::fclose(f);
    ok = ok && SimLinesEnd(r);
    if (!ok && error->empty()) {
        *error = r.error;
    }
    return Conclude(c, ok, out);
}
