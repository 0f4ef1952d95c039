// Reads the simulator's configuration: global keys first, then [device N] sections.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim.h"

namespace {

struct Parse {
    const char* name;
    long line_no;
    std::string line;  // bytes of the current line gathered so far
    int32_t device_count;
    bool has_num_result;
    int32_t num_result;
    bool has_devinfo_result;
    int32_t devinfo_result;
    int section;  // 0-based device of the current [device N] section, -1 before the first
    bool built;   // devices created, which the first section or the end of the file does
    std::vector<SimDevice> devices;
    std::string error;
};

constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

struct DeviceKey {
    const char* name;
    int32_t* (*field)(SimDevice&);
    int64_t lo;
    int64_t hi;
};

// Settings go to the defaults, which the device starts from; phase_range is a divisor.
const DeviceKey kDeviceKeys[] = {
    {"serial", [](SimDevice& d) { return &d.serial; }, kInt32Min, kInt32Max},
    {"min_frequency", [](SimDevice& d) { return &d.min_frequency; }, kInt32Min, kInt32Max},
    {"max_frequency", [](SimDevice& d) { return &d.max_frequency; }, kInt32Min, kInt32Max},
    {"phase_range", [](SimDevice& d) { return &d.phase_range; }, 1, kInt32Max},
    {"frequency", [](SimDevice& d) { return &d.defaults.frequency; }, kInt32Min, kInt32Max},
    {"phase", [](SimDevice& d) { return &d.defaults.phase; }, kInt32Min, kInt32Max},
    {"ramp_start", [](SimDevice& d) { return &d.defaults.ramp_start; }, kInt32Min, kInt32Max},
    {"ramp_end", [](SimDevice& d) { return &d.defaults.ramp_end; }, kInt32Min, kInt32Max},
    {"step", [](SimDevice& d) { return &d.defaults.step; }, kInt32Min, kInt32Max},
    {"step_two", [](SimDevice& d) { return &d.defaults.step_two; }, kInt32Min, kInt32Max},
    {"dwell", [](SimDevice& d) { return &d.defaults.dwell; }, kInt32Min, kInt32Max},
    {"dwell_two", [](SimDevice& d) { return &d.defaults.dwell_two; }, kInt32Min, kInt32Max},
    {"profile_dwell", [](SimDevice& d) { return &d.defaults.profile_dwell; }, kInt32Min, kInt32Max},
    {"hold", [](SimDevice& d) { return &d.defaults.hold; }, kInt32Min, kInt32Max},
    {"idle", [](SimDevice& d) { return &d.defaults.idle; }, kInt32Min, kInt32Max},
    {"profile_idle", [](SimDevice& d) { return &d.defaults.profile_idle; }, kInt32Min, kInt32Max},
    {"init_status", [](SimDevice& d) { return &d.init_status; }, kInt32Min, kInt32Max},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool Fail(Parse& p, const std::string& message) {
    p.error = std::string(p.name) + ":" + SimDecimal(p.line_no) + ": " + message;
    return false;
}

bool ReadNumber(Parse& p, const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                int64_t* out) {
    std::string message;
    return SimReadKeyNumber(key, value, lo, hi, out, &message) || Fail(p, message);
}

void BuildDevices(Parse& p) {
    if (!p.built) {
        p.devices = SimDefaultConfig(p.device_count).devices;
        p.built = true;
    }
}

const DeviceKey* FindDeviceKey(const std::string& key) {
    for (const DeviceKey& k : kDeviceKeys) {
        if (key == k.name) {
            return &k;
        }
    }
    return nullptr;
}

bool IsDeviceKey(const std::string& key) {
    return key == "id" || key == "model" || FindDeviceKey(key) != nullptr;
}

bool IsGlobalKey(const std::string& key) {
    return key == "devices" || key == "num_devices_result" || key == "devinfo_result";
}

bool ParseSection(Parse& p, const std::string& t) {
    const size_t close = t.find(']');
    if (close == std::string::npos) {
        return Fail(p, "bad section header " + SimQuoted(t));
    }
    const std::string rest = SimTrim(t.substr(close + 1));
    const std::string inside = SimTrim(t.substr(1, close - 1));
    const std::string word = "device";
    if (!(rest.empty() || rest[0] == '#') || inside.compare(0, word.size(), word) != 0 ||
        inside.size() == word.size() || !IsBlank(inside[word.size()])) {
        return Fail(p, "bad section header " + SimQuoted(t));
    }
    const std::string number = SimTrim(inside.substr(word.size()));
    int64_t n = 0;
    switch (SimParseInteger(number, 1, p.device_count, &n)) {
        case SimNumber::kOk:
            break;
        case SimNumber::kNotNumber:
            return Fail(p, "bad section header " + SimQuoted(t));
        default:
            return Fail(p, "device " + number +
                               " is out of range (devices = " + SimDecimal(p.device_count) + ")");
    }
    BuildDevices(p);
    p.section = static_cast<int>(n - 1);
    return true;
}

bool ParseGlobalKey(Parse& p, const std::string& key, const std::string& value) {
    int64_t n = 0;
    if (key == "devices") {
        if (!ReadNumber(p, key, value, 0, kSimMaxDevices, &n)) {
            return false;
        }
        p.device_count = static_cast<int32_t>(n);
    } else if (key == "num_devices_result") {
        if (!ReadNumber(p, key, value, kInt32Min, kInt32Max, &n)) {
            return false;
        }
        p.has_num_result = true;
        p.num_result = static_cast<int32_t>(n);
    } else if (key == "devinfo_result") {
        if (!ReadNumber(p, key, value, kInt32Min, kInt32Max, &n)) {
            return false;
        }
        p.has_devinfo_result = true;
        p.devinfo_result = static_cast<int32_t>(n);
    } else if (IsDeviceKey(key)) {
        return Fail(p, "key " + SimQuoted(key) + " belongs in a [device N] section");
    } else {
        return Fail(p, "unknown key " + SimQuoted(key));
    }
    return true;
}

bool ParseDeviceKey(Parse& p, const std::string& key, const std::string& value) {
    SimDevice& d = p.devices[static_cast<size_t>(p.section)];
    int64_t n = 0;
    if (key == "model") {
        if (value.size() > static_cast<size_t>(kSimModelMax)) {
            return Fail(p, "model name longer than " + SimDecimal(kSimModelMax) + " bytes");
        }
        if (value.find('\0') != std::string::npos) {
            return Fail(p, "model name contains a NUL byte");
        }
        std::memset(d.model, 0, sizeof d.model);
        std::memcpy(d.model, value.data(), value.size());
    } else if (key == "id") {
        // A DeviceId is unsigned, and ids above INT32_MAX are worth simulating.
        if (!ReadNumber(p, key, value, 0, UINT32_MAX, &n)) {
            return false;
        }
        d.id = static_cast<DeviceId>(n);
    } else if (const DeviceKey* k = FindDeviceKey(key)) {
        if (!ReadNumber(p, key, value, k->lo, k->hi, &n)) {
            return false;
        }
        *k->field(d) = static_cast<int32_t>(n);
    } else if (IsGlobalKey(key)) {
        return Fail(p, "key " + SimQuoted(key) + " must come before the first [device N] section");
    } else {
        return Fail(p, "unknown key " + SimQuoted(key));
    }
    return true;
}

bool ParseLine(Parse& p) {
    std::string& line = p.line;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > static_cast<size_t>(kSimMaxLineLength)) {
        return Fail(p, "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes");
    }
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    if (p.line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
    }
    const std::string t = SimTrim(line);
    if (t.empty() || t[0] == '#') {
        return true;
    }
    if (t[0] == '[') {
        return ParseSection(p, t);
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return Fail(p, "missing '='");
    }
    const std::string key = SimTrim(t.substr(0, eq));
    std::string value = t.substr(eq + 1);
    // A model name is text to the end of the line, '#' included.
    if (key != "model") {
        value = value.substr(0, value.find('#'));
    }
    value = SimTrim(value);
    return p.section < 0 ? ParseGlobalKey(p, key, value) : ParseDeviceKey(p, key, value);
}

void StartParse(Parse& p, const char* name) {
    p.name = name != nullptr ? name : "(null)";
    p.line_no = 1;
    p.device_count = 2;
    p.has_num_result = false;
    p.num_result = 0;
    p.has_devinfo_result = false;
    p.devinfo_result = 0;
    p.section = -1;
    p.built = false;
}

bool Feed(Parse& p, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            if (!ParseLine(p)) {
                return false;
            }
            p.line.clear();
            ++p.line_no;
        } else if (p.line.size() > static_cast<size_t>(kSimMaxLineLength)) {
            // One byte beyond the limit is a CR that ParseLine strips; stop before a huge line
            // (or an endless file) is gathered.
            return Fail(p, "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes");
        } else {
            p.line.push_back(data[i]);
        }
    }
    return true;
}

bool Finish(Parse& p, SimConfig* out) {
    if (!p.line.empty() && !ParseLine(p)) {
        return false;
    }
    BuildDevices(p);
    for (SimDevice& d : p.devices) {
        d.stored.settings = d.defaults;  // until the state file says otherwise
    }
    out->num_devices_result = p.has_num_result ? p.num_result : p.device_count;
    out->devinfo_result = p.has_devinfo_result ? p.devinfo_result : p.device_count;
    out->devices = std::move(p.devices);
    return true;
}

bool Conclude(Parse& p, bool ok, SimConfig* out, std::string* error) {
    if (!ok) {
        out->num_devices_result = 0;
        out->devinfo_result = 0;
        out->devices.clear();
        *error = p.error;
    }
    return ok;
}

}  // namespace

bool SimParseConfigText(const std::string& text, const char* name, SimConfig* out,
                        std::string* error) {
    Parse p;
    StartParse(p, name);
    const bool ok = Feed(p, text.data(), text.size()) && Finish(p, out);
    return Conclude(p, ok, out, error);
}

bool SimParseConfigFile(const char* path, SimConfig* out, std::string* error) {
    Parse p;
    StartParse(p, path);
    errno = 0;
    std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        p.error = std::string(p.name) + ": cannot read: " + std::strerror(errno);
        return Conclude(p, false, out, error);
    }
    char buffer[4096];
    bool ok = true;
    size_t n = 0;
    do {
        errno = 0;
        n = std::fread(buffer, 1, sizeof buffer, f);
        ok = Feed(p, buffer, n);
    } while (ok && n == sizeof buffer);
    if (ok && std::ferror(f)) {
        p.error = std::string(p.name) + ": cannot read: " + std::strerror(errno);
        ok = false;
    }
    std::fclose(f);
    ok = ok && Finish(p, out);
    return Conclude(p, ok, out, error);
}
