// A device library that does nothing: every function of qrt_device.h returns at once. Built
// under the simulator's file names into a folder of its own, it takes the simulator's place
// through LD_LIBRARY_PATH (searched before the programs' RUNPATH), so the benchmarks can tell
// the program's own cost from the simulator's. QRT_NULL_DEVICES sets the number of devices
// (default 2, at most the 64 the device table holds).
#include <cstdlib>
#include <cstring>

#include "qrt_device.h"

namespace {

int g_deviceCount = -1;  // not read yet

int DeviceCount() {
    if (g_deviceCount < 0) {
        const char* text = std::getenv("QRT_NULL_DEVICES");
        const int n = text != nullptr && text[0] != '\0' ? std::atoi(text) : 2;
        g_deviceCount = n < 0 ? 0 : n > kDeviceTableSize ? kDeviceTableSize : n;
    }
    return g_deviceCount;
}

int32_t ModelName(char* modelName) {
    std::memset(modelName, 0, kModelNameSize);
    std::memcpy(modelName, "NULL-DEVICE", 11);
    return 11;
}

}  // namespace

extern "C" {

QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool) {
    return 0;
}

QRT_API int32_t QRT_CALL fnQRT_GetNumDevices() {
    return DeviceCount();
}

QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable) {
    const int count = DeviceCount();
    for (int i = 0; i < count; ++i) {
        deviceTable[i] = static_cast<DeviceId>(i + 1);
    }
    return count;
}

#if defined(QRT_LEGACY_LIBRARY)
QRT_API int32_t QRT_CALL fnQRT_GetModelName(DeviceId, char* modelName) {
    return ModelName(modelName);
}
#else
QRT_API int32_t QRT_CALL fnQRT_GetModelNameA(DeviceId, char* modelName) {
    return ModelName(modelName);
}
#endif

QRT_API int32_t QRT_CALL fnQRT_GetSerialNumber(DeviceId id) {
    return static_cast<int32_t>(10000 + id);
}

#define QRT_NULL_GET(name, value)              \
    QRT_API int32_t QRT_CALL name(DeviceId) { \
        return value;                          \
    }
QRT_NULL_GET(fnQRT_InitDevice, 0)
QRT_NULL_GET(fnQRT_CloseDevice, 0)
QRT_NULL_GET(fnQRT_GetMinWorkingFrequency, 5000)
QRT_NULL_GET(fnQRT_GetMaxWorkingFrequency, 60000)
QRT_NULL_GET(fnQRT_GetWorkingFrequency, 24500)
QRT_NULL_GET(fnQRT_GetPhaseAngle, 0)
QRT_NULL_GET(fnQRT_GetRampStart, 0)
QRT_NULL_GET(fnQRT_GetRampEnd, 90)
QRT_NULL_GET(fnQRT_GetPhaseAngleStep, 1)
QRT_NULL_GET(fnQRT_GetPhaseAngleStepTwo, 1)
QRT_NULL_GET(fnQRT_GetDwellTime, 1000)
QRT_NULL_GET(fnQRT_GetDwellTimeTwo, 100)
QRT_NULL_GET(fnQRT_GetHoldTime, 10)
QRT_NULL_GET(fnQRT_GetIdleTime, 200)
QRT_NULL_GET(fnQRT_SaveSettings, 0)
#undef QRT_NULL_GET

#define QRT_NULL_SET(name, type)                     \
    QRT_API int32_t QRT_CALL name(DeviceId, type) { \
        return 0;                                    \
    }
QRT_NULL_SET(fnQRT_SetWorkingFrequency, int32_t)
QRT_NULL_SET(fnQRT_SetPhaseAngle, int32_t)
QRT_NULL_SET(fnQRT_SetRampStart, int32_t)
QRT_NULL_SET(fnQRT_SetRampEnd, int32_t)
QRT_NULL_SET(fnQRT_SetPhaseAngleStep, int32_t)
QRT_NULL_SET(fnQRT_SetPhaseAngleStepTwo, int32_t)
QRT_NULL_SET(fnQRT_SetDwellTime, int32_t)
QRT_NULL_SET(fnQRT_SetProfileDwellTime, int32_t)
QRT_NULL_SET(fnQRT_SetDwellTimeTwo, int32_t)
QRT_NULL_SET(fnQRT_SetIdleTime, int32_t)
QRT_NULL_SET(fnQRT_SetProfileIdleTime, int32_t)
QRT_NULL_SET(fnQRT_SetHoldTime, int32_t)
QRT_NULL_SET(fnQRT_SetRampDirection, bool)
QRT_NULL_SET(fnQRT_SetRampMode, bool)
QRT_NULL_SET(fnQRT_SetRampBidirectional, bool)
QRT_NULL_SET(fnQRT_StartRamp, bool)
QRT_NULL_SET(fnQRT_StartProfile, int32_t)
#undef QRT_NULL_SET

QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId, int32_t, int32_t) {
    return 0;
}

}  // extern "C"
