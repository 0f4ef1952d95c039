// The library's exported functions: each starts the simulator, acts on a device, and traces
// itself under its own name; no exception leaves them. What a device stores is read from the
// state file, and each call that changes it updates the file before it returns (sim_store.h).
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sim_store.h"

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

// An argument made text already: only when a trace is open, as building it costs.
void AppendArg(std::string& out, const std::string& text) {
    out += text;
}

template <typename T>
std::enable_if_t<std::is_arithmetic_v<T>> AppendArg(std::string& out, T value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else {
        SimAppendDecimal(out, static_cast<int64_t>(value));
    }
}

// name(args) -> result, then what the device made of the value: "clamped to N", "wrapped to
// N" or "ignored". Built only when a trace is open.
template <typename... Args>
int32_t Traced(const char* name, int32_t result, const SimAdjusted& note, const Args&... args) {
    if (SimTraceOn()) {
        std::string line = name;
        line += '(';
        [[maybe_unused]] const char* separator = "";
        ((line += separator, AppendArg(line, args), separator = ", "), ...);
        line += ") -> ";
        SimAppendDecimal(line, result);
        const char* const notes[] = {"", " clamped to ", " wrapped to ", " ignored"};
        line += notes[static_cast<int>(note.how)];
        if (note.how == SimHow::kClamped || note.how == SimHow::kWrapped) {
            SimAppendDecimal(line, note.value);
        }
        line += '\n';
        SimTraceWrite(line);
    }
    return result;
}

void Change(const SimDevice& d, const std::function<void(SimStored&)>& change) {
    SimStoreChange(d.serial, d.defaults, change);
}

// Traced as name(id): -1 for no such device, else what body answers for it.
template <typename Body>
int32_t Answer(const char* name, DeviceId id, Body body) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, d != nullptr ? body(*d) : -1, kNoNote, id);
    });
}

// What a Set call returns: 0 when taken, kSimAdjusted or kSimIgnored.
int32_t ResultOf(const SimAdjusted& a) {
    return a.how == SimHow::kTaken ? 0 : a.how == SimHow::kIgnored ? kSimIgnored : kSimAdjusted;
}

// Traced as name(id, value): -1 for no such device, else the result of what body made of it.
template <typename T, typename Body>
int32_t Send(const char* name, DeviceId id, T value, Body body) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        const SimAdjusted a = d != nullptr ? body(*d) : kNoNote;
        return Traced(name, d != nullptr ? ResultOf(a) : -1, a, id, value);
    });
}

int32_t Get(const char* name, DeviceId id, int32_t SimSettings::*member) {
    return Answer(name, id, [&](const SimDevice& d) { return SimStoredOf(d).settings.*member; });
}

int32_t GetHardware(const char* name, DeviceId id, int32_t SimDevice::*member) {
    return Answer(name, id, [&](const SimDevice& d) { return d.*member; });
}

// Stores what the setting's rule makes of the value.
int32_t Set(const char* name, DeviceId id, int32_t value, int32_t SimSettings::*member) {
    return Send(name, id, value, [&](const SimDevice& d) {
        const SimAdjusted a = SimFieldOf(member).rule(d, value);
        Change(d, [&](SimStored& st) { st.settings.*member = a.value; });
        return a;
    });
}

int32_t SetFlag(const char* name, DeviceId id, bool value, bool SimSettings::*member) {
    return Send(name, id, value, [&](const SimDevice& d) {
        Change(d, [&](SimStored& st) { st.settings.*member = value; });
        return kNoNote;
    });
}

// Fills exactly kModelNameSize bytes as strncpy would, so a long name stays unterminated.
int32_t ModelName(const char* name, DeviceId id, char* buffer) {
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr || buffer == nullptr) {
            return Traced(name, -1, kNoNote, id, buffer != nullptr ? "\"\"" : "null");
        }
        const size_t length = std::find(d->model, d->model + kModelNameSize, '\0') - d->model;
        std::memset(buffer, 0, kModelNameSize);
        std::memcpy(buffer, d->model, length);
        return Traced(name, static_cast<int32_t>(length), kNoNote, id,
                      SimTraceOn() ? SimTraceQuote(buffer, kModelNameSize) : "");
    });
}

}  // namespace

extern "C" {

QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode) {
    const char* name = __func__;
    return Guard([&] {
        SimGlobal().test_mode = testMode;
        return Traced(name, 0, kNoNote, testMode);
    });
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
        int count = 0;
        for (const SimDevice& d : c.devices) {
            if (count == kDeviceTableSize) {
                break;
            }
            deviceTable[count++] = d.id;
        }
        return Traced(name, c.devinfo_result, kNoNote,
                      SimTraceOn() ? SimTraceIds(deviceTable, count) : "");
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

QRT_API int32_t QRT_CALL fnQRT_InitDevice(DeviceId id) {
    return Answer(__func__, id, [](SimDevice& d) {
        d.open = true;
        return d.init_status;
    });
}
QRT_API int32_t QRT_CALL fnQRT_CloseDevice(DeviceId id) {
    return Answer(__func__, id, [](SimDevice& d) {
        d.open = false;
        return 0;
    });
}

// The hardware, as configured.
QRT_API int32_t QRT_CALL fnQRT_GetSerialNumber(DeviceId id) {
    return GetHardware(__func__, id, &SimDevice::serial);
}
QRT_API int32_t QRT_CALL fnQRT_GetMinWorkingFrequency(DeviceId id) {
    return GetHardware(__func__, id, &SimDevice::min_frequency);
}
QRT_API int32_t QRT_CALL fnQRT_GetMaxWorkingFrequency(DeviceId id) {
    return GetHardware(__func__, id, &SimDevice::max_frequency);
}

// The settings, as stored.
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

// A running ramp or profile moves the phase with the wall clock.
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngle(DeviceId id) {
    return Answer(__func__, id, [](const SimDevice& d) {
        return SimPhaseAt(SimStoredOf(d), SimNowMilliseconds());
    });
}

QRT_API int32_t QRT_CALL fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency) {
    return Set(__func__, id, frequency, &SimSettings::frequency);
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
    return SetFlag(__func__, id, upwards, &SimSettings::ramp_upwards);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampMode(DeviceId id, bool continuous) {
    return SetFlag(__func__, id, continuous, &SimSettings::ramp_continuous);
}
QRT_API int32_t QRT_CALL fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional) {
    return SetFlag(__func__, id, bidirectional, &SimSettings::ramp_bidirectional);
}

// Setting the phase stops a running ramp or profile: the device goes to the phase it is sent.
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngle(DeviceId id, int32_t phase) {
    return Send(__func__, id, phase, [&](const SimDevice& d) {
        const SimAdjusted a = SimFieldOf(&SimSettings::phase).rule(d, phase);
        Change(d, [&](SimStored& st) {
            SimStartRun(st, SimRun::kNone, SimNowMilliseconds());
            st.settings.phase = a.value;
        });
        return a;
    });
}

// Starting (again) begins the ramp now, stopping a profile; stopping leaves the phase where
// the ramp had taken it, and touches no profile.
QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start) {
    return Send(__func__, id, start, [&](const SimDevice& d) {
        Change(d, [&](SimStored& st) {
            if (start || st.run == SimRun::kRamp) {
                SimStartRun(st, start ? SimRun::kRamp : SimRun::kNone, SimNowMilliseconds());
            }
        });
        return kNoNote;
    });
}

// Mode 1 or 2 begins the profile now, stopping a ramp; 0 stops a profile where it is; any
// other mode is refused.
QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode) {
    return Send(__func__, id, mode, [&](const SimDevice& d) {
        if (mode < 0 || mode > 2) {
            return SimAdjusted{mode, SimHow::kIgnored};
        }
        Change(d, [&](SimStored& st) {
            if (mode != 0 || st.run == SimRun::kProfileOnce ||
                st.run == SimRun::kProfileRepeating) {
                const SimRun runs[] = {SimRun::kNone, SimRun::kProfileOnce,
                                       SimRun::kProfileRepeating};
                SimStartRun(st, runs[mode], SimNowMilliseconds());
            }
        });
        return kNoNote;
    });
}

// An index outside the profile is refused; the profile grows to the highest index set.
QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    const char* name = __func__;
    return Guard([&] {
        const SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, -1, kNoNote, id, index, phase);
        }
        SimAdjusted a = {phase, SimHow::kIgnored};
        if (index >= 0 && index < kSimProfileSize) {
            a = SimFindField("profile")->rule(*d, phase);
            Change(*d, [&](SimStored& st) {
                st.settings.profile[index] = a.value;
                st.settings.profile_length = std::max(st.settings.profile_length, index + 1);
            });
        }
        return Traced(name, ResultOf(a), a, id, index, phase);
    });
}

// Flash keeps the live settings with the phase the device shows now, ramping or not.
QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id) {
    return Answer(__func__, id, [](const SimDevice& d) {
        Change(d, [](SimStored& st) {
            st.flash = st.settings;
            st.flash.phase = SimPhaseAt(st, SimNowMilliseconds());
            st.has_flash = true;
        });
        return 0;
    });
}

}  // extern "C"
