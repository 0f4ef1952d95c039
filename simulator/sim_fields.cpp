// The device settings, one row each: what the configuration and the state file call them,
// where they live, what a Set call makes of a value, and how the two default devices start.
#include <algorithm>
#include <cstdlib>

#include "sim.h"

namespace {

constexpr SimField Number(const char* key, int32_t SimSettings::*member, SimRule rule,
                          int32_t first, int32_t second) {
    return {key, SimKind::kNumber, member, nullptr, rule, {first, second}};
}

constexpr SimField Flag(const char* key, bool SimSettings::*member, bool first, bool second) {
    return {key, SimKind::kFlag, nullptr, member, nullptr, {first, second}};
}

}  // namespace

// The two values after the rule are the settings of the two default devices.
const SimField kSimFields[] = {
    Number("frequency", &SimSettings::frequency, SimRuleFrequency, 24500, 100000),
    Number("phase", &SimSettings::phase, SimRulePhase, 0, 45),
    Number("ramp_start", &SimSettings::ramp_start, SimRulePhase, 0, 0),
    Number("ramp_end", &SimSettings::ramp_end, SimRulePhase, 90, 360),
    Number("step", &SimSettings::step, SimRuleStep, 1, 5),
    Number("step_two", &SimSettings::step_two, SimRuleStep, 1, 10),
    Number("dwell", &SimSettings::dwell, SimRuleTime, 1000, 500),
    Number("dwell_two", &SimSettings::dwell_two, SimRuleTime, 100, 50),
    Number("profile_dwell", &SimSettings::profile_dwell, SimRuleTime, 1000, 500),
    Number("hold", &SimSettings::hold, SimRuleTime, 10, 20),
    Number("idle", &SimSettings::idle, SimRuleTime, 200, 1000),
    Number("profile_idle", &SimSettings::profile_idle, SimRuleTime, 200, 1000),
    Flag("ramp_upwards", &SimSettings::ramp_upwards, true, true),
    Flag("ramp_continuous", &SimSettings::ramp_continuous, false, false),
    Flag("ramp_bidirectional", &SimSettings::ramp_bidirectional, false, false),
    // The elements that play, each wrapped as a phase; a default device has none.
    {"profile", SimKind::kProfile, nullptr, nullptr, SimRulePhase, {0, 0}},
};

const size_t kSimFieldCount = sizeof kSimFields / sizeof kSimFields[0];

namespace {

// Whatever a hand-edited file or a test left in it, 0..kSimProfileSize.
int32_t ProfileLength(const SimSettings& s) {
    return std::min<int32_t>(std::max<int32_t>(s.profile_length, 0), kSimProfileSize);
}

bool ReadProfile(const std::string& value, SimSettings* s, std::string* message) {
    SimSettings read = *s;
    read.profile_length = 0;
    size_t i = 0;
    while (i < value.size()) {
        size_t end = i;
        while (end < value.size() && !SimIsBlank(value[end])) {
            ++end;
        }
        if (read.profile_length == kSimProfileSize) {
            *message = "more than " + SimDecimal(kSimProfileSize) + " profile elements";
            return false;
        }
        int64_t n = 0;
        if (!SimReadKeyNumber("profile", value.substr(i, end - i), INT32_MIN, INT32_MAX, &n,
                              message)) {
            return false;
        }
        read.profile[read.profile_length++] = static_cast<int32_t>(n);
        for (i = end; i < value.size() && SimIsBlank(value[i]); ++i) {
        }
    }
    *s = read;
    return true;
}

}  // namespace

const SimField* SimFindField(const std::string& key) {
    for (const SimField& f : kSimFields) {
        if (key == f.key) {
            return &f;
        }
    }
    return nullptr;
}

const SimField& SimFieldOf(int32_t SimSettings::*number) {
    for (const SimField& f : kSimFields) {
        if (f.number == number) {
            return f;
        }
    }
    std::abort();  // every Set call names a member of the table
}

bool SimReadField(const SimField& f, const std::string& value, SimSettings* s,
                  std::string* message) {
    switch (f.kind) {
        case SimKind::kNumber: {
            int64_t n = 0;
            if (!SimReadKeyNumber(f.key, value, INT32_MIN, INT32_MAX, &n, message)) {
                return false;
            }
            s->*f.number = static_cast<int32_t>(n);
            return true;
        }
        case SimKind::kFlag:
            if (value != "true" && value != "false") {
                *message =
                    "value " + SimQuoted(value) + " of '" + f.key + "' is neither true nor false";
                return false;
            }
            s->*f.flag = value == "true";
            return true;
        default:
            return ReadProfile(value, s, message);
    }
}

std::string SimFieldText(const SimField& f, const SimSettings& s) {
    switch (f.kind) {
        case SimKind::kNumber:
            return SimDecimal(s.*f.number);
        case SimKind::kFlag:
            return s.*f.flag ? "true" : "false";
        default: {
            std::string out;
            for (int32_t i = 0; i < ProfileLength(s); ++i) {
                if (i > 0) {
                    out += ' ';
                }
                SimAppendDecimal(out, s.profile[i]);
            }
            return out;
        }
    }
}

bool SimSettingsEqual(const SimSettings& a, const SimSettings& b) {
    for (const SimField& f : kSimFields) {
        switch (f.kind) {
            case SimKind::kNumber:
                if (a.*f.number != b.*f.number) {
                    return false;
                }
                break;
            case SimKind::kFlag:
                if (a.*f.flag != b.*f.flag) {
                    return false;
                }
                break;
            default:
                if (ProfileLength(a) != ProfileLength(b) ||
                    !std::equal(a.profile, a.profile + ProfileLength(a), b.profile)) {
                    return false;
                }
        }
    }
    return true;
}
