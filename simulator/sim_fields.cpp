// The device settings, one row each. A device clamps a value it cannot take into its range,
// or, for a phase, wraps it round, since phases that differ by whole turns are the same phase.
#include "sim_device.h"
#include "sim_text.h"

namespace {

SimAdjusted Clamp(int32_t value, int64_t lo, int64_t hi) {
    const int64_t clamped = std::clamp<int64_t>(value, lo, hi);
    return {static_cast<int32_t>(clamped), clamped == value ? SimHow::kTaken : SimHow::kClamped};
}

// Checked against min first, so even a configuration with min above max gives one answer.
SimAdjusted Frequency(const SimDevice& d, int32_t value) {
    return value < d.min_frequency ? SimAdjusted{d.min_frequency, SimHow::kClamped}
                                   : Clamp(value, INT32_MIN, d.max_frequency);
}

SimAdjusted Step(const SimDevice& d, int32_t value) {
    return Clamp(value, 1, std::max<int64_t>(int64_t{d.phase_range} - 1, 1));
}

SimAdjusted Time(const SimDevice&, int32_t value) {
    return Clamp(value, 0, INT32_MAX);
}

bool ReadInt32(std::string_view key, std::string_view value, int32_t* out, std::string* message) {
    int64_t n = *out;  // kept when the value is refused
    const bool ok = SimReadKeyNumber(key, value, INT32_MIN, INT32_MAX, &n, message);
    *out = static_cast<int32_t>(n);
    return ok;
}

// The profile's elements, blank-separated in a value without outer blanks.
bool ReadProfile(std::string_view key, std::string_view value, SimSettings* s,
                 std::string* message) {
    s->profile_length = 0;
    for (size_t i = 0; i < value.size();) {
        const size_t end = std::min(value.find_first_of(" \t", i), value.size());
        if (s->profile_length == kSimProfileSize) {
            *message = "more than " + SimDecimal(kSimProfileSize) + " profile elements";
            return false;
        }
        if (!ReadInt32(key, value.substr(i, end - i), &s->profile[s->profile_length++], message)) {
            return false;
        }
        i = std::min(value.find_first_not_of(" \t", end), value.size());
    }
    return true;
}

std::string NeitherTrueNorFalse(std::string_view key, std::string_view value) {
    return "value " + SimQuoted(value) + " of '" + std::string(key) + "' is neither true nor false";
}

// The elements written: whatever a hand-edited file or a test left in the length, 0..50.
int32_t WrittenLength(const SimSettings& s) {
    return std::clamp<int32_t>(s.profile_length, 0, kSimProfileSize);
}

}  // namespace

// A configuration always gives a range of 1 or more; a device built by hand may not.
SimAdjusted SimWrapPhase(const SimDevice& d, int32_t value) {
    const int64_t range = std::max<int64_t>(d.phase_range, 1);
    const int64_t wrapped = ((static_cast<int64_t>(value) % range) + range) % range;
    return {static_cast<int32_t>(wrapped), wrapped == value ? SimHow::kTaken : SimHow::kWrapped};
}

// Devices 1 and 2 as they come: a 0.5-6 GHz 360-degree shifter and a 2-18 GHz 720-degree one.
const SimField kSimFields[kSimFieldCount] = {
    {"frequency", &SimSettings::frequency, nullptr, Frequency, {24500, 100000}},
    {"phase", &SimSettings::phase, nullptr, SimWrapPhase, {0, 45}},
    {"ramp_start", &SimSettings::ramp_start, nullptr, SimWrapPhase, {0, 0}},
    {"ramp_end", &SimSettings::ramp_end, nullptr, SimWrapPhase, {90, 360}},
    {"step", &SimSettings::step, nullptr, Step, {1, 5}},
    {"step_two", &SimSettings::step_two, nullptr, Step, {1, 10}},
    {"dwell", &SimSettings::dwell, nullptr, Time, {1000, 500}},
    {"dwell_two", &SimSettings::dwell_two, nullptr, Time, {100, 50}},
    {"profile_dwell", &SimSettings::profile_dwell, nullptr, Time, {1000, 500}},
    {"hold", &SimSettings::hold, nullptr, Time, {10, 20}},
    {"idle", &SimSettings::idle, nullptr, Time, {200, 1000}},
    {"profile_idle", &SimSettings::profile_idle, nullptr, Time, {200, 1000}},
    {"ramp_upwards", nullptr, &SimSettings::ramp_upwards, nullptr, {1, 1}},
    {"ramp_continuous", nullptr, &SimSettings::ramp_continuous, nullptr, {0, 0}},
    {"ramp_bidirectional", nullptr, &SimSettings::ramp_bidirectional, nullptr, {0, 0}},
    // The elements that play; each is wrapped as a phase by the call that sets it.
    {"profile", nullptr, nullptr, nullptr, {0, 0}},
};

const SimField* SimFindField(std::string_view key) {
    return SimFind(kSimFields, [&](const SimField& f) { return key == f.key; });
}

const SimField& SimNumberField(int32_t SimSettings::*number) {
    return *SimFind(kSimFields, [&](const SimField& f) { return f.number == number; });
}

SimSettings SimPowerOnSettings(int model) {
    SimSettings s{};
    for (const SimField& f : kSimFields) {
        if (f.number != nullptr) {
            s.*f.number = f.power_on[model];
        } else if (f.flag != nullptr) {
            s.*f.flag = f.power_on[model] != 0;
        }
    }
    return s;
}

bool SimReadField(const SimField& f, std::string_view value, SimSettings* s, std::string* message) {
    if (f.number != nullptr) {
        return ReadInt32(f.key, value, &(s->*f.number), message);
    }
    if (f.flag == nullptr) {
        return ReadProfile(f.key, value, s, message);
    }
    const bool flag = value == "true";
    if (!flag && value != "false") {
        *message = NeitherTrueNorFalse(f.key, value);
        return false;
    }
    s->*f.flag = flag;
    return true;
}

void SimAppendField(std::string& out, const SimField& f, const SimSettings& s) {
    if (f.number != nullptr) {
        SimAppendDecimal(out, s.*f.number);
    } else if (f.flag != nullptr) {
        out += s.*f.flag ? "true" : "false";
    } else {
        for (int32_t i = 0; i < WrittenLength(s); ++i) {
            if (i > 0) {
                out += ' ';
            }
            SimAppendDecimal(out, s.profile[i]);
        }
    }
}

bool SimSettingsEqual(const SimSettings& a, const SimSettings& b) {
    const auto same = [&](const SimField& f) {
        if (f.number != nullptr) {
            return a.*f.number == b.*f.number;
        }
        if (f.flag != nullptr) {
            return a.*f.flag == b.*f.flag;
        }
        const int32_t n = WrittenLength(a);
        return n == WrittenLength(b) && std::equal(a.profile, a.profile + n, b.profile);
    };
    return std::all_of(std::begin(kSimFields), std::end(kSimFields), same);
}
