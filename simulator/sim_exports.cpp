// The library's exported functions: each starts the simulator, acts on a device and traces itself
// under its own name; no exception leaves them, and a change is in the state file on return.
#include <cstring>
#include <initializer_list>

#include "sim_device.h"
#include "sim_store.h"
#include "sim_text.h"
#include "sim_trace.h"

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

const char* Text(bool value) {
    return value ? "true" : "false";
}

// name(numbers, text) -> result, then what the device made of the value: "clamped to N",
// "wrapped to N" or "ignored". Built only when a trace is open; an empty text is left out.
int32_t Traced(const char* name, std::initializer_list<int64_t> numbers, std::string_view text,
               int32_t result, const SimAdjusted& note) {
    if (!SimTraceOn()) {
        return result;
    }
    std::string line = std::string(name) + '(';
    const char* separator = "";
    for (const int64_t n : numbers) {
        line += separator;
        SimAppendDecimal(line, n);
        separator = ", ";
    }
    if (!text.empty()) {
        line += separator;
        line += text;
    }
    line += ") -> ";
    SimAppendDecimal(line, result);
    const char* const notes[] = {"", " clamped to ", " wrapped to ", " ignored"};
    line += notes[static_cast<int>(note.how)];
    if (note.how == SimHow::kClamped || note.how == SimHow::kWrapped) {
        SimAppendDecimal(line, note.value);
    }
    SimTraceWrite(line + '\n');
    return result;
}

// Traced as name(id): -1 for no such device, else what answer says of it.
template <typename Answer>
int32_t Ask(const char* name, DeviceId id, Answer answer) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, {id}, "", -1, kNoNote);
        }
        return Traced(name, {id}, "", answer(*d), kNoNote);
    });
}

// Traced as name(numbers, text): -1 for no such device, else 0, kSimAdjusted or kSimIgnored
// as the device took what change sent it.
template <typename Change>
int32_t Send(const char* name, DeviceId id, std::initializer_list<int64_t> numbers,
             std::string_view text, Change change) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, numbers, text, -1, kNoNote);
        }
        const SimAdjusted a = change(*d);
        const int32_t result = a.how == SimHow::kTaken     ? 0
                               : a.how == SimHow::kIgnored ? kSimIgnored
                                                           : kSimAdjusted;
        return Traced(name, numbers, text, result, a);
    });
}

// The live setting as the device stores it now.
int32_t Get(const char* name, DeviceId id, int32_t SimSettings::*number) {
    return Ask(name, id, [number](const SimDevice& d) { return SimStoredOf(d).settings.*number; });
}

// Stores what the setting's rule makes of the value; a phase sent stops a running ramp or
// profile.
int32_t Set(const char* name, DeviceId id, int32_t value, int32_t SimSettings::*number) {
    return Send(name, id, {id, value}, "", [&](const SimDevice& d) {
        const SimAdjusted a = SimNumberField(number).rule(d, value);
        const bool stops = number == &SimSettings::phase;
        const int64_t now = stops ? SimNowMilliseconds() : 0;
        SimStoreChange(d, [&](SimStored& st) {
            if (stops) {
                SimStartRun(st, SimRun::kNone, now);
            }
            st.settings.*number = a.value;
        });
        return a;
    });
}

int32_t Set(const char* name, DeviceId id, bool value, bool SimSettings::*flag) {
    return Send(name, id, {id}, Text(value), [&](const SimDevice& d) {
        SimStoreChange(d, [&](SimStored& st) { st.settings.*flag = value; });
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

// Fills exactly kModelNameSize bytes as strncpy would, so a long name stays unterminated.
int32_t ModelName(const char* name, DeviceId id, char* modelName) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr || modelName == nullptr) {
            return Traced(name, {id}, modelName != nullptr ? "\"\"" : "null", -1, kNoNote);
        }
        const size_t length = std::find(d->model, d->model + kModelNameSize, '\0') - d->model;
        std::memset(modelName, 0, kModelNameSize);
        std::memcpy(modelName, d->model, length);
        return Traced(name, {id}, SimTraceOn() ? SimTraceQuote(modelName, kModelNameSize) : "",
                      static_cast<int32_t>(length), kNoNote);
    });
}

}  // namespace

extern "C" {

// A lambda's own __func__ would be "operator()", so these name themselves before.
QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode) {
    const char* name = __func__;
    return Guard([&] { return Traced(name, {}, Text(testMode), 0, kNoNote); });
}

QRT_API int32_t QRT_CALL fnQRT_GetNumDevices() {
    const char* name = __func__;
    return Guard(
        [&] { return Traced(name, {}, "", SimGlobal().config.num_devices_result, kNoNote); });
}

QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable) {
    const char* name = __func__;
    return Guard([&] {
        if (deviceTable == nullptr) {
            return Traced(name, {}, "null", -1, kNoNote);
        }
        const SimConfig& c = SimGlobal().config;
        const int count = static_cast<int>(std::min<size_t>(c.devices.size(), kDeviceTableSize));
        for (int i = 0; i < count; ++i) {
            deviceTable[i] = c.devices[static_cast<size_t>(i)].id;
        }
        return Traced(name, {}, SimTraceOn() ? Ids(deviceTable, count) : "", c.devinfo_result,
                      kNoNote);
    });
}

#if defined(QRT_LEGACY_LIBRARY)
QRT_API int32_t QRT_CALL fnQRT_GetModelName(DeviceId id, char* modelName) {
    return ModelName(__func__, id, modelName);
}
#else
QRT_API int32_t QRT_CALL fnQRT_GetModelNameA(DeviceId id, char* modelName) {
    return ModelName(__func__, id, modelName);
}
#endif

// What the hardware answers as configured.
QRT_API int32_t QRT_CALL fnQRT_GetSerialNumber(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice& d) { return d.serial; });
}
QRT_API int32_t QRT_CALL fnQRT_InitDevice(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice& d) { return d.init_status; });
}
QRT_API int32_t QRT_CALL fnQRT_CloseDevice(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice&) { return 0; });
}
QRT_API int32_t QRT_CALL fnQRT_GetMinWorkingFrequency(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice& d) { return d.min_frequency; });
}
QRT_API int32_t QRT_CALL fnQRT_GetMaxWorkingFrequency(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice& d) { return d.max_frequency; });
}

// A running ramp or profile moves the phase with the wall clock.
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngle(DeviceId id) {
    return Ask(__func__, id,
               [](const SimDevice& d) { return SimPhaseAt(SimStoredOf(d), SimNowMilliseconds()); });
}

// The live settings, read and stored: one export a row, with the type of the value a Set is
// sent and the setting it names. Each Set stores what the setting's rule (sim_fields.cpp) makes
// of the value.
#define SIM_GET(name, field)                           \
    QRT_API int32_t QRT_CALL name(DeviceId id) {       \
        return Get(__func__, id, &SimSettings::field); \
    }
#define SIM_SET(name, type, field)                            \
    QRT_API int32_t QRT_CALL name(DeviceId id, type value) {  \
        return Set(__func__, id, value, &SimSettings::field); \
    }
SIM_GET(fnQRT_GetWorkingFrequency, frequency)
SIM_GET(fnQRT_GetRampStart, ramp_start)
SIM_GET(fnQRT_GetRampEnd, ramp_end)
SIM_GET(fnQRT_GetPhaseAngleStep, step)
SIM_GET(fnQRT_GetPhaseAngleStepTwo, step_two)
SIM_GET(fnQRT_GetDwellTime, dwell)
SIM_GET(fnQRT_GetDwellTimeTwo, dwell_two)
SIM_GET(fnQRT_GetHoldTime, hold)
SIM_GET(fnQRT_GetIdleTime, idle)
SIM_SET(fnQRT_SetWorkingFrequency, int32_t, frequency)
SIM_SET(fnQRT_SetPhaseAngle, int32_t, phase)
SIM_SET(fnQRT_SetRampStart, int32_t, ramp_start)
SIM_SET(fnQRT_SetRampEnd, int32_t, ramp_end)
SIM_SET(fnQRT_SetPhaseAngleStep, int32_t, step)
SIM_SET(fnQRT_SetPhaseAngleStepTwo, int32_t, step_two)
SIM_SET(fnQRT_SetDwellTime, int32_t, dwell)
SIM_SET(fnQRT_SetProfileDwellTime, int32_t, profile_dwell)
SIM_SET(fnQRT_SetDwellTimeTwo, int32_t, dwell_two)
SIM_SET(fnQRT_SetIdleTime, int32_t, idle)
SIM_SET(fnQRT_SetProfileIdleTime, int32_t, profile_idle)
SIM_SET(fnQRT_SetHoldTime, int32_t, hold)
SIM_SET(fnQRT_SetRampDirection, bool, ramp_upwards)
SIM_SET(fnQRT_SetRampMode, bool, ramp_continuous)
SIM_SET(fnQRT_SetRampBidirectional, bool, ramp_bidirectional)

// Starting (again) begins the ramp now, stopping a profile; stopping leaves the phase where
// the ramp had taken it, and touches no profile.
QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start) {
    return Send(__func__, id, {id}, Text(start), [&](const SimDevice& d) {
        return Play(d, start ? SimRun::kRamp : SimRun::kNone, true);
    });
}

// Mode 1 or 2 begins the profile now, stopping a ramp; 0 stops a profile where it is; others fail.
QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode) {
    return Send(__func__, id, {id, mode}, "", [&](const SimDevice& d) {
        const SimRun runs[] = {SimRun::kNone, SimRun::kProfileOnce, SimRun::kProfileRepeating};
        if (mode < 0 || mode > 2) {
            return SimAdjusted{mode, SimHow::kIgnored};
        }
        return Play(d, runs[mode], false);
    });
}

// An index outside the profile is refused; the profile grows to the highest index set.
QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    return Send(__func__, id, {id, index, phase}, "", [&](const SimDevice& d) {
        if (index < 0 || index >= kSimProfileSize) {
            return SimAdjusted{phase, SimHow::kIgnored};
        }
        const SimAdjusted a = SimWrapPhase(d, phase);
        SimStoreChange(d, [&](SimStored& st) {
            st.settings.profile[index] = a.value;
            st.settings.profile_length = std::max(st.settings.profile_length, index + 1);
        });
        return a;
    });
}

// Flash keeps the live settings with the phase the device shows now, ramping or not.
QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id) {
    return Ask(__func__, id, [](const SimDevice& d) {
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
