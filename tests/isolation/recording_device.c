/* A stand-in for the maker's device library that records every call: a line per call, and
 * one when it is loaded, appended to the file QRT_RECORD_FILE names (fixed when it is built,
 * so that no environment a test gives its programs can hide the record). Built under the
 * maker's file names, it is put where a maker's library would be found, and the tests must
 * never reach it. It answers one device, so that a run that does reach it also shows it.
 * Built with QRT_FAULT_IN naming one of its functions, it faults in that call instead, as a
 * broken device library would, or one of the other calling convention: the documentation's
 * checks must never take such a run for a good one. */
#include <stdio.h>
#include <string.h>

#include "qrt_device.h"

#ifndef QRT_RECORD_FILE
#error "QRT_RECORD_FILE names the file that receives the record"
#endif

static void Record(const char* what, long a, long b) {
#if defined(QRT_FAULT_IN)
    if (strcmp(what, QRT_FAULT_IN) == 0) {
        *(volatile int*)(size_t)(a * 16) = 0; /* a device id is no address: a fault */
    }
#endif
    FILE* file = fopen(QRT_RECORD_FILE, "a");
    if (file == NULL) {
        return;
    }
    fprintf(file, "%s(%ld, %ld)\n", what, a, b);
    fclose(file);
}

#if defined(_WIN32)
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        Record("loaded", 0, 0);
    }
    return TRUE;
}
#else
/* Preloaded, it is loaded by every program a shell starts: the record names which. */
extern char* program_invocation_short_name;
__attribute__((constructor)) static void Loaded(void) {
    FILE* file = fopen(QRT_RECORD_FILE, "a");
    if (file != NULL) {
        fprintf(file, "loaded by %s\n", program_invocation_short_name);
        fclose(file);
    }
}
#endif

QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode) {
    Record(__func__, testMode, 0);
    return 0;
}

QRT_API int32_t QRT_CALL fnQRT_GetNumDevices(void) {
    Record(__func__, 0, 0);
    return 1;
}

QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable) {
    Record(__func__, 0, 0);
    deviceTable[0] = 1;
    return 1;
}

static int32_t ModelName(const char* what, DeviceId id, char* modelName) {
    static const char kName[] = "RECORDING-STAND-IN";
    Record(what, (long)id, 0);
    memcpy(modelName, kName, sizeof kName);
    return (int32_t)(sizeof kName - 1);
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

/* A call on one device answering a fixed value, and one sending it a value. */
#define QRT_RECORD_GET(name, value)              \
    QRT_API int32_t QRT_CALL name(DeviceId id) { \
        Record(__func__, (long)id, 0);           \
        return value;                            \
    }
#define QRT_RECORD_SET(name, type)                           \
    QRT_API int32_t QRT_CALL name(DeviceId id, type value) { \
        Record(__func__, (long)id, (long)value);             \
        return 0;                                            \
    }

QRT_RECORD_GET(fnQRT_GetSerialNumber, 99999)
QRT_RECORD_GET(fnQRT_InitDevice, 0)
QRT_RECORD_GET(fnQRT_CloseDevice, 0)
QRT_RECORD_GET(fnQRT_GetMinWorkingFrequency, 5000)
QRT_RECORD_GET(fnQRT_GetMaxWorkingFrequency, 60000)
QRT_RECORD_GET(fnQRT_GetWorkingFrequency, 24500)
QRT_RECORD_GET(fnQRT_GetPhaseAngle, 0)
QRT_RECORD_GET(fnQRT_GetRampStart, 0)
QRT_RECORD_GET(fnQRT_GetRampEnd, 90)
QRT_RECORD_GET(fnQRT_GetPhaseAngleStep, 1)
QRT_RECORD_GET(fnQRT_GetPhaseAngleStepTwo, 1)
QRT_RECORD_GET(fnQRT_GetDwellTime, 1000)
QRT_RECORD_GET(fnQRT_GetDwellTimeTwo, 100)
QRT_RECORD_GET(fnQRT_GetHoldTime, 10)
QRT_RECORD_GET(fnQRT_GetIdleTime, 200)
QRT_RECORD_GET(fnQRT_SaveSettings, 0)

QRT_RECORD_SET(fnQRT_SetWorkingFrequency, int32_t)
QRT_RECORD_SET(fnQRT_SetPhaseAngle, int32_t)
QRT_RECORD_SET(fnQRT_SetRampStart, int32_t)
QRT_RECORD_SET(fnQRT_SetRampEnd, int32_t)
QRT_RECORD_SET(fnQRT_SetPhaseAngleStep, int32_t)
QRT_RECORD_SET(fnQRT_SetPhaseAngleStepTwo, int32_t)
QRT_RECORD_SET(fnQRT_SetDwellTime, int32_t)
QRT_RECORD_SET(fnQRT_SetProfileDwellTime, int32_t)
QRT_RECORD_SET(fnQRT_SetDwellTimeTwo, int32_t)
QRT_RECORD_SET(fnQRT_SetIdleTime, int32_t)
QRT_RECORD_SET(fnQRT_SetProfileIdleTime, int32_t)
QRT_RECORD_SET(fnQRT_SetHoldTime, int32_t)
QRT_RECORD_SET(fnQRT_SetRampDirection, bool)
QRT_RECORD_SET(fnQRT_SetRampMode, bool)
QRT_RECORD_SET(fnQRT_SetRampBidirectional, bool)
QRT_RECORD_SET(fnQRT_StartRamp, bool)
QRT_RECORD_SET(fnQRT_StartProfile, int32_t)

QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    Record(__func__, (long)index, (long)phase);
    (void)id;
    return 0;
}
