// The library's exported functions: each starts the simulator, acts on a device record and
// traces itself; no exception leaves them. A call that changes a device does so between
// SimChangeBegin and SimChangeEnd, which keep the state file up to date; the next call that
// changes nothing writes it. Each takes its name
// with __func__ outside any lambda, in which __func__ would name the lambda.
#include <cstring>

#include "sim.h"

namespace {

using Field = int32_t* (*)(SimSettings&);
using Flag = bool* (*)(SimSettings&);

template <typename Body>
int32_t Guard(Body body) {
    try {
        SimStart();
        SimGlobal().store.changing_call = false;
        const int32_t result = body();
        // The first call that changes nothing ends a burst of changes: they reach the file
        // before the program goes on to read, monitor or close.
        if (!SimGlobal().store.changing_call) {
            SimChangeFlush();
        }
        return result;
    } catch (...) {
        SimChangeFlush();  // what the burst completed before the failure is kept
        return -1;
    }
}

int32_t Traced(const char* name, const std::string& args, int32_t result,
               const std::string& note = "") {
    if (SimTraceOn()) {
        SimTraceWrite(SimTraceLine(name, args, result, note));
    }
    return result;
}

// Applies change to the device's stored part as freshly read from the state file.
template <typename Change>
void ChangeDevice(SimDevice& d, Change change) {
    SimChangeBegin(d);
    change(d.stored);
    SimChangeEnd(d);
}

int32_t Get(const char* name, DeviceId id, Field field) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id), d != nullptr ? *field(d->stored.settings) : -1);
    });
}

int32_t Set(const char* name, DeviceId id, int32_t value, SimRule rule, Field field) {
    return Guard([&] {
        const std::string args = SimDecimal(id) + ", " + SimDecimal(value);
        SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, args, -1);
        }
        const SimAdjusted a = rule(*d, value);
        ChangeDevice(*d, [&](SimStored& st) { *field(st.settings) = a.value; });
        return Traced(name, args, SimResultOf(a), SimNoteOf(a));
    });
}

int32_t SetFlag(const char* name, DeviceId id, bool value, Flag flag) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            ChangeDevice(*d, [&](SimStored& st) { *flag(st.settings) = value; });
        }
        return Traced(name, SimDecimal(id) + ", " + SimTraceBool(value), d != nullptr ? 0 : -1);
    });
}

// Fills exactly kModelNameSize bytes as strncpy would, so a long name stays unterminated.
int32_t ModelName(const char* name, DeviceId id, char* buffer) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d == nullptr || buffer == nullptr) {
            return Traced(name, SimDecimal(id) + ", " + (buffer != nullptr ? "\"\"" : "null"), -1);
        }
        size_t length = 0;
        while (length < static_cast<size_t>(kModelNameSize) && d->model[length] != '\0') {
            ++length;
        }
        std::memset(buffer, 0, kModelNameSize);
        std::memcpy(buffer, d->model, length);
        return Traced(name, SimDecimal(id) + ", " + SimTraceQuote(buffer, kModelNameSize),
                      static_cast<int32_t>(length));
    });
}

int32_t* Frequency(SimSettings& s) {
    return &s.frequency;
}

int32_t* RampStart(SimSettings& s) {
    return &s.ramp_start;
}

int32_t* RampEnd(SimSettings& s) {
    return &s.ramp_end;
}

int32_t* Step(SimSettings& s) {
    return &s.step;
}

int32_t* StepTwo(SimSettings& s) {
    return &s.step_two;
}

int32_t* Dwell(SimSettings& s) {
    return &s.dwell;
}

int32_t* DwellTwo(SimSettings& s) {
    return &s.dwell_two;
}

int32_t* Hold(SimSettings& s) {
    return &s.hold;
}

int32_t* Idle(SimSettings& s) {
    return &s.idle;
}

}  // namespace

extern "C" {

QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode) {
    return Guard([&] {
        SimGlobal().test_mode = testMode;
        return Traced("fnQRT_SetTestMode", SimTraceBool(testMode), 0);
    });
}

QRT_API int32_t QRT_CALL fnQRT_GetNumDevices() {
    return Guard(
        [] { return Traced("fnQRT_GetNumDevices", "", SimGlobal().config.num_devices_result); });
}

QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable) {
    return Guard([&] {
        if (deviceTable == nullptr) {
            return Traced("fnQRT_GetDevInfo", "null", -1);
        }
        const SimConfig& c = SimGlobal().config;
        int count = 0;
        for (const SimDevice& d : c.devices) {
            if (count == kDeviceTableSize) {
                break;
            }
            deviceTable[count++] = d.id;
        }
        return Traced("fnQRT_GetDevInfo", SimTraceIds(deviceTable, count), c.devinfo_result);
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

QRT_API int32_t QRT_CALL fnQRT_GetSerialNumber(DeviceId id) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id), d != nullptr ? d->serial : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_InitDevice(DeviceId id) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            d->open = true;
        }
        return Traced("fnQRT_InitDevice", SimDecimal(id), d != nullptr ? d->init_status : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_CloseDevice(DeviceId id) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            d->open = false;
        }
        return Traced("fnQRT_CloseDevice", SimDecimal(id), d != nullptr ? 0 : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_GetMinWorkingFrequency(DeviceId id) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id), d != nullptr ? d->min_frequency : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_GetMaxWorkingFrequency(DeviceId id) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id), d != nullptr ? d->max_frequency : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_GetWorkingFrequency(DeviceId id) {
    return Get(__func__, id, Frequency);
}

// A running ramp or profile moves the phase with the wall clock.
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngle(DeviceId id) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id),
                      d != nullptr ? SimPhaseAt(d->stored, SimNowMilliseconds()) : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_GetRampStart(DeviceId id) {
    return Get(__func__, id, RampStart);
}

QRT_API int32_t QRT_CALL fnQRT_GetRampEnd(DeviceId id) {
    return Get(__func__, id, RampEnd);
}

QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStep(DeviceId id) {
    return Get(__func__, id, Step);
}

QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStepTwo(DeviceId id) {
    return Get(__func__, id, StepTwo);
}

QRT_API int32_t QRT_CALL fnQRT_GetDwellTime(DeviceId id) {
    return Get(__func__, id, Dwell);
}

QRT_API int32_t QRT_CALL fnQRT_GetDwellTimeTwo(DeviceId id) {
    return Get(__func__, id, DwellTwo);
}

QRT_API int32_t QRT_CALL fnQRT_GetHoldTime(DeviceId id) {
    return Get(__func__, id, Hold);
}

QRT_API int32_t QRT_CALL fnQRT_GetIdleTime(DeviceId id) {
    return Get(__func__, id, Idle);
}

QRT_API int32_t QRT_CALL fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency) {
    return Set(__func__, id, frequency, SimRuleFrequency, Frequency);
}

// Setting the phase stops a running ramp or profile: the device goes to the phase it is sent.
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngle(DeviceId id, int32_t phase) {
    const char* name = __func__;
    return Guard([&] {
        const std::string args = SimDecimal(id) + ", " + SimDecimal(phase);
        SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, args, -1);
        }
        const SimAdjusted a = SimRulePhase(*d, phase);
        ChangeDevice(*d, [&](SimStored& st) {
            SimStartRun(st, SimRun::kNone, SimNowMilliseconds());
            st.settings.phase = a.value;
        });
        return Traced(name, args, SimResultOf(a), SimNoteOf(a));
    });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampStart(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, SimRulePhase, RampStart);
}

QRT_API int32_t QRT_CALL fnQRT_SetRampEnd(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, SimRulePhase, RampEnd);
}

QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStep(DeviceId id, int32_t step) {
    return Set(__func__, id, step, SimRuleStep, Step);
}

QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t step) {
    return Set(__func__, id, step, SimRuleStep, StepTwo);
}

QRT_API int32_t QRT_CALL fnQRT_SetDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime, Dwell);
}

QRT_API int32_t QRT_CALL fnQRT_SetProfileDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime,
               [](SimSettings& s) { return &s.profile_dwell; });
}

QRT_API int32_t QRT_CALL fnQRT_SetDwellTimeTwo(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime, DwellTwo);
}

QRT_API int32_t QRT_CALL fnQRT_SetIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime, Idle);
}

QRT_API int32_t QRT_CALL fnQRT_SetProfileIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime,
               [](SimSettings& s) { return &s.profile_idle; });
}

QRT_API int32_t QRT_CALL fnQRT_SetHoldTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, SimRuleTime, Hold);
}

QRT_API int32_t QRT_CALL fnQRT_SetRampDirection(DeviceId id, bool upwards) {
    return SetFlag(__func__, id, upwards, [](SimSettings& s) { return &s.ramp_upwards; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampMode(DeviceId id, bool continuous) {
    return SetFlag(__func__, id, continuous, [](SimSettings& s) { return &s.ramp_continuous; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional) {
    return SetFlag(__func__, id, bidirectional,
                   [](SimSettings& s) { return &s.ramp_bidirectional; });
}

// Starting (again) begins the ramp now, stopping a profile; stopping leaves the phase where
// the ramp had taken it, and touches no profile.
QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            ChangeDevice(*d, [&](SimStored& st) {
                if (start || st.run == SimRun::kRamp) {
                    SimStartRun(st, start ? SimRun::kRamp : SimRun::kNone, SimNowMilliseconds());
                }
            });
        }
        return Traced(name, SimDecimal(id) + ", " + SimTraceBool(start), d != nullptr ? 0 : -1);
    });
}

// Mode 1 or 2 begins the profile now, stopping a ramp; 0 stops a profile where it is; any
// other mode is refused.
QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode) {
    const char* name = __func__;
    return Guard([&] {
        const std::string args = SimDecimal(id) + ", " + SimDecimal(mode);
        SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, args, -1);
        }
        if (mode < 0 || mode > 2) {
            return Traced(name, args, kSimIgnored, "ignored");
        }
        ChangeDevice(*d, [&](SimStored& st) {
            const bool profile =
                st.run == SimRun::kProfileOnce || st.run == SimRun::kProfileRepeating;
            if (mode != 0 || profile) {
                const SimRun runs[] = {SimRun::kNone, SimRun::kProfileOnce,
                                       SimRun::kProfileRepeating};
                SimStartRun(st, runs[mode], SimNowMilliseconds());
            }
        });
        return Traced(name, args, 0);
    });
}

// An index outside the profile is refused; the profile grows to the highest index set.
QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    const char* name = __func__;
    return Guard([&] {
        const std::string args =
            SimDecimal(id) + ", " + SimDecimal(index) + ", " + SimDecimal(phase);
        SimDevice* d = SimFindDevice(id);
        if (d == nullptr) {
            return Traced(name, args, -1);
        }
        if (index < 0 || index >= kSimProfileSize) {
            return Traced(name, args, kSimIgnored, "ignored");
        }
        const SimAdjusted a = SimRulePhase(*d, phase);
        ChangeDevice(*d, [&](SimStored& st) {
            st.settings.profile[index] = a.value;
            if (st.settings.profile_length <= index) {
                st.settings.profile_length = index + 1;
            }
        });
        return Traced(name, args, SimResultOf(a), SimNoteOf(a));
    });
}

// Flash keeps the live settings with the phase the device shows now, ramping or not.
QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id) {
    const char* name = __func__;
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            ChangeDevice(*d, [&](SimStored& st) {
                st.flash = st.settings;
                st.flash.phase = SimPhaseAt(st, SimNowMilliseconds());
                st.has_flash = true;
            });
        }
        return Traced(name, SimDecimal(id), d != nullptr ? 0 : -1);
    });
}

}  // extern "C"
