// The library's exported functions: each starts the simulator, acts on a device record and
// traces itself; no exception leaves them.
#include <cstring>

#include "sim.h"

namespace {

using Field = int32_t* (*)(SimDevice&);
using Flag = bool* (*)(SimDevice&);

template <typename Body>
int32_t Guard(Body body) {
    try {
        SimStart();
        return body();
    } catch (...) {
        return -1;
    }
}

int32_t Traced(const char* name, const std::string& args, int32_t result) {
    SimTraceWrite(SimTraceLine(name, args, result));
    return result;
}

int32_t Get(const char* name, DeviceId id, Field field) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        return Traced(name, SimDecimal(id), d != nullptr ? *field(*d) : -1);
    });
}

int32_t Set(const char* name, DeviceId id, int32_t value, Field field) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            *field(*d) = value;
        }
        return Traced(name, SimDecimal(id) + ", " + SimDecimal(value), d != nullptr ? 0 : -1);
    });
}

int32_t SetFlag(const char* name, DeviceId id, bool value, Flag flag) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            *flag(*d) = value;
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
    return Get(__func__, id, [](SimDevice& d) { return &d.serial; });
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
    return Get(__func__, id, [](SimDevice& d) { return &d.min_frequency; });
}

QRT_API int32_t QRT_CALL fnQRT_GetMaxWorkingFrequency(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.max_frequency; });
}

QRT_API int32_t QRT_CALL fnQRT_GetWorkingFrequency(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.frequency; });
}

QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngle(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.phase; });
}

QRT_API int32_t QRT_CALL fnQRT_GetRampStart(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.ramp_start; });
}

QRT_API int32_t QRT_CALL fnQRT_GetRampEnd(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.ramp_end; });
}

QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStep(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.step; });
}

QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStepTwo(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.step_two; });
}

QRT_API int32_t QRT_CALL fnQRT_GetDwellTime(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.dwell; });
}

QRT_API int32_t QRT_CALL fnQRT_GetDwellTimeTwo(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.dwell_two; });
}

QRT_API int32_t QRT_CALL fnQRT_GetHoldTime(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.hold; });
}

QRT_API int32_t QRT_CALL fnQRT_GetIdleTime(DeviceId id) {
    return Get(__func__, id, [](SimDevice& d) { return &d.settings.idle; });
}

QRT_API int32_t QRT_CALL fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency) {
    return Set(__func__, id, frequency, [](SimDevice& d) { return &d.settings.frequency; });
}

QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngle(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, [](SimDevice& d) { return &d.settings.phase; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampStart(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, [](SimDevice& d) { return &d.settings.ramp_start; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampEnd(DeviceId id, int32_t phase) {
    return Set(__func__, id, phase, [](SimDevice& d) { return &d.settings.ramp_end; });
}

QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStep(DeviceId id, int32_t step) {
    return Set(__func__, id, step, [](SimDevice& d) { return &d.settings.step; });
}

QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t step) {
    return Set(__func__, id, step, [](SimDevice& d) { return &d.settings.step_two; });
}

QRT_API int32_t QRT_CALL fnQRT_SetDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.dwell; });
}

QRT_API int32_t QRT_CALL fnQRT_SetProfileDwellTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.profile_dwell; });
}

QRT_API int32_t QRT_CALL fnQRT_SetDwellTimeTwo(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.dwell_two; });
}

QRT_API int32_t QRT_CALL fnQRT_SetIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.idle; });
}

QRT_API int32_t QRT_CALL fnQRT_SetProfileIdleTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.profile_idle; });
}

QRT_API int32_t QRT_CALL fnQRT_SetHoldTime(DeviceId id, int32_t milliseconds) {
    return Set(__func__, id, milliseconds, [](SimDevice& d) { return &d.settings.hold; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampDirection(DeviceId id, bool upwards) {
    return SetFlag(__func__, id, upwards, [](SimDevice& d) { return &d.settings.ramp_upwards; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampMode(DeviceId id, bool continuous) {
    return SetFlag(__func__, id, continuous,
                   [](SimDevice& d) { return &d.settings.ramp_continuous; });
}

QRT_API int32_t QRT_CALL fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional) {
    return SetFlag(__func__, id, bidirectional,
                   [](SimDevice& d) { return &d.settings.ramp_bidirectional; });
}

QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start) {
    return SetFlag(__func__, id, start, [](SimDevice& d) { return &d.ramp_running; });
}

QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode) {
    return Set(__func__, id, mode, [](SimDevice& d) { return &d.profile_mode; });
}

QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        // An index outside the profile is accepted and ignored, never written out of bounds.
        if (d != nullptr && index >= 0 && index < kSimProfileSize) {
            d->settings.profile[index] = phase;
        }
        return Traced("fnQRT_SetProfileElement",
                      SimDecimal(id) + ", " + SimDecimal(index) + ", " + SimDecimal(phase),
                      d != nullptr ? 0 : -1);
    });
}

QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id) {
    return Guard([&] {
        SimDevice* d = SimFindDevice(id);
        if (d != nullptr) {
            d->saved = d->settings;
        }
        return Traced("fnQRT_SaveSettings", SimDecimal(id), d != nullptr ? 0 : -1);
    });
}

}  // extern "C"
