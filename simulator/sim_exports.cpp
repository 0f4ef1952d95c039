// The library's exported functions: each starts the simulator, acts on a device and traces itself
// under its own name; no exception leaves them, and a change is in the state file on return.
#include <cstring>
#include <tuple>

#include "sim.h"

namespace {

constexpr SimAdjusted kNoNote = {0, SimHow::kTaken};

template <typename Body>
int32_t Guard(Body body) {
    try {
        SimStart();
        return body();
    } catch (...) {
        return -1;
    }
}

void AppendArg(std::string& out, const std::string& text) {
    out += text;
}

void AppendArg(std::string& out, int64_t value) {
    SimAppendDecimal(out, value);
}

const char* Text(bool value) {
    return value ? "true" : "false";
}

// name(args) -> result, then what the device made of the value: "clamped to N", "wrapped to
// N" or "ignored". Built only when a trace is open.
template <typename... Args>
int32_t Traced(const char* name, int32_t result, const SimAdjusted& note, const Args&... args) {
    if (SimTraceOn()) {
        std::string line = std::string(name) + '(';
        [[maybe_unused]] const char* separator = "";
        ((line += separator, AppendArg(line, args), separator = ", "), ...);
        line += ") -> ";
        SimAppendDecimal(line, result);
        const char* const notes[] = {"", " clamped to ", " wrapped to ", " ignored"};
        line += notes[static_cast<int>(note.how)];
        if (note.how == SimHow::kClamped || note.how == SimHow::kWrapped) {
            SimAppendDecimal(line, note.value);
        }
        SimTraceWrite(line + '\n');
    }
    return result;
}

// Traced as name(id): -1 for no such device, else what body answers for it.
template <typename Body>
int32_t Answer(const char* name, DeviceId id, Body body) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, d != nullptr ? body(*d) : -1, kNoNote, id);
    });
}

// Traced as name(id, values): -1 for no such device, else 0, kSimAdjusted or kSimIgnored.
template <typename Values, typename Body>
int32_t Send(const char* name, DeviceId id, const Values& values, Body body) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        const SimAdjusted a = d != nullptr ? body(*d) : kNoNote;
        const int32_t result = d == nullptr                ? -1
                               : a.how == SimHow::kTaken   ? 0
                               : a.how == SimHow::kIgnored ? kSimIgnored
                                                           : kSimAdjusted;
        return std::apply([&](auto... v) { return Traced(name, result, a, id, v...); }, values);
    });
}

// Stores what the field's rule makes of the value; a phase sent stops a running ramp or profile.
int32_t Set(const char* name, DeviceId id, int32_t value, const SimField& f) {
    return Send(name, id, std::tuple(value), [&](const SimDevice& d) {
        const SimAdjusted a = f.rule(d, value);
        const bool stops = f.number == &SimSettings::phase;
        const int64_t now = stops ? SimNowMilliseconds() : 0;
        SimStoreChange(d, [&](SimStored& st) {
            if (stops) {
                SimStartRun(st, SimRun::kNone, now);
            }
            st.settings.*f.number = a.value;
        });
        return a;
    });
}

int32_t Set(const char* name, DeviceId id, bool value, const SimField& f) {
    return Send(name, id, std::tuple(Text(value)), [&](const SimDevice& d) {
        SimStoreChange(d, [&](SimStored& st) { st.settings.*f.flag = value; });
        return kNoNote;
    });
}

// Starts run now (stopping whatever plays), or with kNone stops a ramp (ramp) or a profile.
SimAdjusted Play(const SimDevice& d, SimRun run, bool ramp) {
    const int64_t now = SimNowMilliseconds();
    SimStoreChange(d, [&](SimStored& st) {
        if (run != SimRun::kNone ||
            (st.run != SimRun::kNone && (st.run == SimRun::kRamp) == ramp)) {
            SimStartRun(st, run, now);
        }
    });
    return kNoNote;
}

std::string Ids(const DeviceId* ids, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += i > 0 ? ", " : "";
        SimAppendDecimal(out, ids[i]);
    }
    return out + "]";
}

}  // namespace

// The calls that answer one value of device d, read a live setting or set one field.
#define QRT_SIM_ANSWER(function, answer)                                                          \
    QRT_API int32_t QRT_CALL function(DeviceId id) {                                              \
        return Answer(#function, id, []([[maybe_unused]] const SimDevice& d) { return answer; }); \
    }
#define QRT_SIM_GET(function, key) QRT_SIM_ANSWER(function, SimStoredOf(d).settings.key)
#define QRT_SIM_SET(function, type, key)                         \
    QRT_API int32_t QRT_CALL function(DeviceId id, type value) { \
        return Set(#function, id, value, *SimFindField(#key));   \
    }

extern "C" {

QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode) {
    const char* name = __func__;
    return Guard([&] { return Traced(name, 0, kNoNote, Text(testMode)); });
}

QRT_API int32_t QRT_CALL fnQRT_GetNumDevices() {
    const char* name = __func__;
    return Guard([&] { return Traced(name, SimGlobal().config.num_devices_result, kNoNote); });
}

QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable) {
    const char* name = __func__;
    return Guard([&] {
        if (deviceTable == nullptr) {
            return Traced(name, -1, kNoNote, "null");
        }
        const SimConfig& c = SimGlobal().config;
        const int count = static_cast<int>(std::min<size_t>(c.devices.size(), kDeviceTableSize));
        for (int i = 0; i < count; ++i) {
            deviceTable[i] = c.devices[static_cast<size_t>(i)].id;
        }
        return Traced(name, c.devinfo_result, kNoNote, SimTraceOn() ? Ids(deviceTable, count) : "");
    });
}

#if defined(QRT_LEGACY_LIBRARY)
#define QRT_SIM_MODEL_NAME fnQRT_GetModelName
#else
#define QRT_SIM_MODEL_NAME fnQRT_GetModelNameA
#endif

// Fills exactly kModelNameSize bytes as strncpy would, so a long name stays unterminated.
QRT_API int32_t QRT_CALL QRT_SIM_MODEL_NAME(DeviceId id, char* modelName) {
    const char* name = __func__;
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr || modelName == nullptr) {
            return Traced(name, -1, kNoNote, id, modelName != nullptr ? "\"\"" : "null");
        }
        const size_t length = std::find(d->model, d->model + kModelNameSize, '\0') - d->model;
        std::memset(modelName, 0, kModelNameSize);
        std::memcpy(modelName, d->model, length);
        return Traced(name, static_cast<int32_t>(length), kNoNote, id,
                      SimTraceOn() ? SimTraceQuote(modelName, kModelNameSize) : "");
    });
}

QRT_SIM_ANSWER(fnQRT_InitDevice, d.init_status)
QRT_SIM_ANSWER(fnQRT_CloseDevice, 0)
QRT_SIM_ANSWER(fnQRT_GetSerialNumber, d.serial)
QRT_SIM_ANSWER(fnQRT_GetMinWorkingFrequency, d.min_frequency)
QRT_SIM_ANSWER(fnQRT_GetMaxWorkingFrequency, d.max_frequency)
// A running ramp or profile moves the phase with the wall clock.
QRT_SIM_ANSWER(fnQRT_GetPhaseAngle, SimPhaseAt(SimStoredOf(d), SimNowMilliseconds()))

QRT_SIM_GET(fnQRT_GetWorkingFrequency, frequency)
QRT_SIM_GET(fnQRT_GetRampStart, ramp_start)
QRT_SIM_GET(fnQRT_GetRampEnd, ramp_end)
QRT_SIM_GET(fnQRT_GetPhaseAngleStep, step)
QRT_SIM_GET(fnQRT_GetPhaseAngleStepTwo, step_two)
QRT_SIM_GET(fnQRT_GetDwellTime, dwell)
QRT_SIM_GET(fnQRT_GetDwellTimeTwo, dwell_two)
QRT_SIM_GET(fnQRT_GetHoldTime, hold)
QRT_SIM_GET(fnQRT_GetIdleTime, idle)

QRT_SIM_SET(fnQRT_SetWorkingFrequency, int32_t, frequency)
QRT_SIM_SET(fnQRT_SetPhaseAngle, int32_t, phase)
QRT_SIM_SET(fnQRT_SetRampStart, int32_t, ramp_start)
QRT_SIM_SET(fnQRT_SetRampEnd, int32_t, ramp_end)
QRT_SIM_SET(fnQRT_SetPhaseAngleStep, int32_t, step)
QRT_SIM_SET(fnQRT_SetPhaseAngleStepTwo, int32_t, step_two)
QRT_SIM_SET(fnQRT_SetDwellTime, int32_t, dwell)
QRT_SIM_SET(fnQRT_SetProfileDwellTime, int32_t, profile_dwell)
QRT_SIM_SET(fnQRT_SetDwellTimeTwo, int32_t, dwell_two)
QRT_SIM_SET(fnQRT_SetIdleTime, int32_t, idle)
QRT_SIM_SET(fnQRT_SetProfileIdleTime, int32_t, profile_idle)
QRT_SIM_SET(fnQRT_SetHoldTime, int32_t, hold)
QRT_SIM_SET(fnQRT_SetRampDirection, bool, ramp_upwards)
QRT_SIM_SET(fnQRT_SetRampMode, bool, ramp_continuous)
QRT_SIM_SET(fnQRT_SetRampBidirectional, bool, ramp_bidirectional)

// Starting (again) begins the ramp now, stopping a profile; stopping leaves the phase where
// the ramp had taken it, and touches no profile.
QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start) {
    return Send(__func__, id, std::tuple(Text(start)), [&](const SimDevice& d) {
        return Play(d, start ? SimRun::kRamp : SimRun::kNone, true);
    });
}

// Mode 1 or 2 begins the profile now, stopping a ramp; 0 stops a profile where it is; others fail.
QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode) {
    return Send(__func__, id, std::tuple(mode), [&](const SimDevice& d) {
        const SimRun runs[] = {SimRun::kNone, SimRun::kProfileOnce, SimRun::kProfileRepeating};
        return mode < 0 || mode > 2 ? SimAdjusted{mode, SimHow::kIgnored}
                                    : Play(d, runs[mode], false);
    });
}

// An index outside the profile is refused; the profile grows to the highest index set.
QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    return Send(__func__, id, std::tuple(index, phase), [&](const SimDevice& d) {
        if (index < 0 || index >= kSimProfileSize) {
            return SimAdjusted{phase, SimHow::kIgnored};
        }
        const SimAdjusted a = SimFindField("profile")->rule(d, phase);
        SimStoreChange(d, [&](SimStored& st) {
            st.settings.profile[index] = a.value;
            st.settings.profile_length = std::max(st.settings.profile_length, index + 1);
        });
        return a;
    });
}

// Flash keeps the live settings with the phase the device shows now, ramping or not.
QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id) {
    return Answer(__func__, id, [](const SimDevice& d) {
        const int64_t now = SimNowMilliseconds();
        SimStoreChange(d, [now](SimStored& st) {
            st.flash = st.settings;
            st.flash.phase = SimPhaseAt(st, now);
            st.has_flash = true;
        });
        return 0;
    });
}

}  // extern "C"
