// The device settings, one row each: what the configuration and the state file call them,
// where they live, what a Set call makes of a value, and how the two default devices start.
#include <algorithm>
#include <cstdlib>

#include "sim.h"

const SimField kSimFields[] = {
    {"frequency",
     SimKind::kNumber,
     &SimSettings::frequency,
     nullptr,
     SimRuleFrequency,
     {24500, 100000}},
    {"phase", SimKind::kNumber, &SimSettings::phase, nullptr, SimRulePhase, {0, 45}},
    {"ramp_start", SimKind::kNumber, &SimSettings::ramp_start, nullptr, SimRulePhase, {0, 0}},
    {"ramp_end", SimKind::kNumber, &SimSettings::ramp_end, nullptr, SimRulePhase, {90, 360}},
    {"step", SimKind::kNumber, &SimSettings::step, nullptr, SimRuleStep, {1, 5}},
    {"step_two", SimKind::kNumber, &SimSettings::step_two, nullptr, SimRuleStep, {1, 10}},
    {"dwell", SimKind::kNumber, &SimSettings::dwell, nullptr, SimRuleTime, {1000, 500}},
    {"dwell_two", SimKind::kNumber, &SimSettings::dwell_two, nullptr, SimRuleTime, {100, 50}},
    {"profile_dwell",
     SimKind::kNumber,
     &SimSettings::profile_dwell,
     nullptr,
     SimRuleTime,
     {1000, 500}},
    {"hold", SimKind::kNumber, &SimSettings::hold, nullptr, SimRuleTime, {10, 20}},
    {"idle", SimKind::kNumber, &SimSettings::idle, nullptr, SimRuleTime, {200, 1000}},
    {"profile_idle",
     SimKind::kNumber,
     &SimSettings::profile_idle,
     nullptr,
     SimRuleTime,
     {200, 1000}},
    {"ramp_upwards", SimKind::kFlag, nullptr, &SimSettings::ramp_upwards, nullptr, {1, 1}},
    {"ramp_continuous", SimKind::kFlag, nullptr, &SimSettings::ramp_continuous, nullptr, {0, 0}},
    {"ramp_bidirectional",
     SimKind::kFlag,
     nullptr,
     &SimSettings::ramp_bidirectional,
     nullptr,
     {0, 0}},
    // The elements that play; a default device has none until one is set.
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
