/* A device library that does nothing: every function of the interface returns at once. It
 * needs only the C library, as a maker's library typically does, so a run on it shows the
 * program's own cost. Built under the simulator's file names in a folder of its own, it
 * takes the simulator's place through LD_LIBRARY_PATH, which the dynamic linker searches
 * before the programs' RUNPATH. QRT_NULL_DEVICES, read once, sets the number of devices
 * (default 2, at most the 64 the device table holds).
 *
 * Built with QRT_NULL_STATS, each call that reads or changes a device's stored settings first
 * stats the file ZEK_SIM_STATE names, as the simulator does to see another program's change:
 * a floor with the simulator's system calls of a run that changes nothing. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "qrt_device.h"

static int DeviceCount(void) {
    static int count = -1;
    if (count < 0) {
        const char* text = getenv("QRT_NULL_DEVICES");
        const int n = text != NULL && text[0] != '\0' ? atoi(text) : 2;
        count = n < 0 ? 0 : n > kDeviceTableSize ? kDeviceTableSize : n;
    }
    return count;
}

/* The stat the simulator makes before it answers from, or changes, a stored setting. */
static void Look(void) {
#if defined(QRT_NULL_STATS)
    static const char* path = NULL;
    if (path == NULL) {
        const char* text = getenv("ZEK_SIM_STATE");
        path = text != NULL ? text : "";
    }
    struct stat st;
    (void)stat(path, &st);
#endif
}

static int32_t ModelName(char* modelName) {
    static const char kName[] = "NULL-DEVICE";
    memcpy(modelName, kName, sizeof kName);
    return (int32_t)(sizeof kName - 1);
}

int32_t fnQRT_SetTestMode(bool testMode) {
    (void)testMode;
    return 0;
}

int32_t fnQRT_GetNumDevices(void) {
    return DeviceCount();
}

int32_t fnQRT_GetDevInfo(DeviceId* deviceTable) {
    const int count = DeviceCount();
    for (int i = 0; i < count; ++i) {
        deviceTable[i] = (DeviceId)(i + 1);
    }
    return count;
}

#if defined(QRT_LEGACY_LIBRARY)
int32_t fnQRT_GetModelName(DeviceId id, char* modelName) {
    (void)id;
    return ModelName(modelName);
}
#else
int32_t fnQRT_GetModelNameA(DeviceId id, char* modelName) {
    (void)id;
    return ModelName(modelName);
}
#endif

int32_t fnQRT_GetSerialNumber(DeviceId id) {
    return (int32_t)(10000 + id);
}

/* A getter answering a fixed value (a stored one after a Look), and a setter taking one value
 * and answering 0. */
#define QRT_NULL_GET(name, value) \
    int32_t name(DeviceId id) {   \
        (void)id;                 \
        return value;             \
    }
#define QRT_NULL_STORED(name, value) \
    int32_t name(DeviceId id) {      \
        (void)id;                    \
        Look();                      \
        return value;                \
    }
#define QRT_NULL_SET(name, type)          \
    int32_t name(DeviceId id, type arg) { \
        (void)id;                         \
        (void)arg;                        \
        Look();                           \
        return 0;                         \
    }

QRT_NULL_GET(fnQRT_InitDevice, 0)
QRT_NULL_GET(fnQRT_CloseDevice, 0)
QRT_NULL_GET(fnQRT_GetMinWorkingFrequency, 5000)
QRT_NULL_GET(fnQRT_GetMaxWorkingFrequency, 60000)
QRT_NULL_STORED(fnQRT_GetWorkingFrequency, 24500)
QRT_NULL_STORED(fnQRT_GetPhaseAngle, 0)
QRT_NULL_STORED(fnQRT_GetRampStart, 0)
QRT_NULL_STORED(fnQRT_GetRampEnd, 90)
QRT_NULL_STORED(fnQRT_GetPhaseAngleStep, 1)
QRT_NULL_STORED(fnQRT_GetPhaseAngleStepTwo, 1)
QRT_NULL_STORED(fnQRT_GetDwellTime, 1000)
QRT_NULL_STORED(fnQRT_GetDwellTimeTwo, 100)
QRT_NULL_STORED(fnQRT_GetHoldTime, 10)
QRT_NULL_STORED(fnQRT_GetIdleTime, 200)
QRT_NULL_STORED(fnQRT_SaveSettings, 0)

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

int32_t fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    (void)id;
    (void)index;
    (void)phase;
    Look();
    return 0;
}
