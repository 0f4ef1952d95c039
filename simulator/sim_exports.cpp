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

// The live settings.
QRT_API int32_t QRT_CALL fnQRT_GetWorkingFrequency(DeviceId id) {
    return Get(__func__, id, &SimSettings::frequency);
}
QRT_API int32_t QRT_CALL fnQRT_GetRampStart(DeviceId id) {
    return Get(__func__, id, &SimSettings::ramp_start);
}
QRT_API int32_t QRT_CALL fnQRT_GetRampEnd(DeviceId id) {
    return Get(__func__, id, &SimSettings::ramp_end);
}
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStep(DeviceId id) {
    return Get(__func__, id, &SimSettings::step);
}
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStepTwo(DeviceId id) {
    return Get(__func__, id, &SimSettings::step_two);
}
QRT_API int32_t QRT_CALL fnQRT_GetDwellTime(DeviceId id) {
    return Get(__func__, id, &SimSettings::dwell);
}
QRT_API int32_t QRT_CALL fnQRT_GetDwellTimeTwo(DeviceId id) {
    return Get(__func__, id, &SimSettings::dwell_two);
}
QRT_API int32_t QRT_CALL fnQRT_GetHoldTime(DeviceId id) {
    return Get(__func__, id, &SimSettings::hold);
}
QRT_API int32_t QRT_CALL fnQRT_GetIdleTime(DeviceId id) {
    return Get(__func__, id, &SimSettings::idle);
}

// Each stores what its setting's rule (sim_fields.cpp) makes of the value.
QRT_API int32_t QRT_CALL fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency) {
    return Set(__func__, id, frequency, &SimSettings::frequency);
}
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngle(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, &SimSettings::phase);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampStart(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, &SimSettings::ramp_start);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampEnd(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, &SimSettings::ramp_end);
}
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStep(DeviceId id, int32_t step) {
    return Set(__func__, id, step, &SimSettings::step);
}
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t step) {
    return Set(__func__, id, step, &SimSettings::step_two);
}
QRT_API int32_t QRT_CALL fnQRT_SetDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::dwell);
}
QRT_API int32_t QRT_CALL fnQRT_SetProfileDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::profile_dwell);
}
QRT_API int32_t QRT_CALL fnQRT_SetDwellTimeTwo(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::dwell_two);
}
QRT_API int32_t QRT_CALL fnQRT_SetIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::idle);
}
QRT_API int32_t QRT_CALL fnQRT_SetProfileIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::profile_idle);
}
QRT_API int32_t QRT_CALL fnQRT_SetHoldTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, &SimSettings::hold);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampDirection(DeviceId id, bool upwards) {
    return Set(__func__, id, upwards, &SimSettings::ramp_upwards);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampMode(DeviceId id, bool continuous) {
    return Set(__func__, id, continuous, &SimSettings::ramp_continuous);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional) {
    return Set(__func__, id, bidirectional, &SimSettings::ramp_bidirectional);
}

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
