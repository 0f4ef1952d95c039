/* The device library's functions as C sees them, for the floor and the do-nothing library,
 * which need nothing but the C library. device_check.cpp compiles these declarations
 * beside device/qrt_device.h, so the build fails when the two differ in any type. */
#ifndef QRT_DEVICE_C_H
#define QRT_DEVICE_C_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Has to stay the same type as in qrt_device.h: device_check.cpp includes both headers, and C++
   accepts a repeated typedef only when the types agree. */
typedef uint32_t DeviceId;

/* Enumerators, because C does not take a const int as a constant expression for the size of a
   static array. The trailing C keeps the names apart from those in qrt_device.h when both are
   included. */
enum { kDeviceTableSizeC = 64, kModelNameSizeC = 32 };

int32_t fnQRT_SetTestMode(bool testMode);
int32_t fnQRT_GetNumDevices(void);
int32_t fnQRT_GetDevInfo(DeviceId* deviceTable);
#if defined(QRT_LEGACY_LIBRARY)
/* Just one of the two names is declared, so a caller has to be built with the same
   QRT_LEGACY_LIBRARY setting as the library it links. */
int32_t fnQRT_GetModelName(DeviceId id, char* modelName);
#else
int32_t fnQRT_GetModelNameA(DeviceId id, char* modelName);
#endif
int32_t fnQRT_GetSerialNumber(DeviceId id);
int32_t fnQRT_InitDevice(DeviceId id);
int32_t fnQRT_CloseDevice(DeviceId id);

/* Frequencies are in 100 kHz units, so 24500 stands for 2450 MHz. */
int32_t fnQRT_GetMinWorkingFrequency(DeviceId id);
int32_t fnQRT_GetMaxWorkingFrequency(DeviceId id);
int32_t fnQRT_GetWorkingFrequency(DeviceId id);
int32_t fnQRT_GetPhaseAngle(DeviceId id);
int32_t fnQRT_GetRampStart(DeviceId id);
int32_t fnQRT_GetRampEnd(DeviceId id);
int32_t fnQRT_GetPhaseAngleStep(DeviceId id);
int32_t fnQRT_GetPhaseAngleStepTwo(DeviceId id);
/* The four times are in milliseconds; the programs divide by 1000 to print seconds. */
int32_t fnQRT_GetDwellTime(DeviceId id);
int32_t fnQRT_GetDwellTimeTwo(DeviceId id);
int32_t fnQRT_GetHoldTime(DeviceId id);
int32_t fnQRT_GetIdleTime(DeviceId id);

int32_t fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency);
int32_t fnQRT_SetPhaseAngle(DeviceId id, int32_t phase);
int32_t fnQRT_SetRampStart(DeviceId id, int32_t phase);
int32_t fnQRT_SetRampEnd(DeviceId id, int32_t phase);
int32_t fnQRT_SetPhaseAngleStep(DeviceId id, int32_t step);
int32_t fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t step);
int32_t fnQRT_SetDwellTime(DeviceId id, int32_t milliseconds);
/* The programs send one dwell value to both this and fnQRT_SetDwellTime, and treat the two idle
   times likewise. */
int32_t fnQRT_SetProfileDwellTime(DeviceId id, int32_t milliseconds);
int32_t fnQRT_SetDwellTimeTwo(DeviceId id, int32_t milliseconds);
int32_t fnQRT_SetIdleTime(DeviceId id, int32_t milliseconds);
int32_t fnQRT_SetProfileIdleTime(DeviceId id, int32_t milliseconds);
int32_t fnQRT_SetHoldTime(DeviceId id, int32_t milliseconds);
int32_t fnQRT_SetRampDirection(DeviceId id, bool upwards);
int32_t fnQRT_SetRampMode(DeviceId id, bool continuous);
int32_t fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional);
int32_t fnQRT_StartRamp(DeviceId id, bool start);
int32_t fnQRT_StartProfile(DeviceId id, int32_t mode);
/* Index comes before phase; both are int32_t, so swapped arguments would still compile. */
int32_t fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase);
int32_t fnQRT_SaveSettings(DeviceId id);

#ifdef __cplusplus
}
#endif

#endif /* QRT_DEVICE_C_H */
