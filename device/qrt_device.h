// The device-control library of the phase shifters, as this program sees it.
//
// The maker ships the library as ZEK_dps64.dll (64-bit) and ZEK_dps.dll (32-bit); on Linux
// the simulator stands in as libZEK_dps64.so and libZEK_dps.so. The programs link it at load
// time by that name and call nothing else, so any library exporting these symbols drops in.
//
// Each library exports 38 functions under their plain names (no leading underscore, no @n,
// in either calling convention), and its program imports all of them: the 37 declared
// below for both, and the model-name function of its own. The 64-bit library and
// QRTTest_64 have fnQRT_GetModelNameA; the 32-bit library and QRT_Test have
// fnQRT_GetModelName, which this header declares only where QRT_LEGACY_LIBRARY is defined
// (as the 32-bit program and library are built): a 32-bit stand-in written from this
// header must define it too, or QRT_Test does not load it.
//
// Written to compile as C as well as C++, so that a library or program in plain C takes its
// declarations from here too.
#ifndef QRT_DEVICE_H
#define QRT_DEVICE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// The maker's header decides the 32-bit calling convention: __cdecl unless the build says
// otherwise (CMake: -DQRT_CALLING_CONVENTION=__stdcall). It applies to QRT_Test.exe, a
// 32-bit program, on every Windows, 64-bit Windows included; 64-bit code has only one.
#if defined(_WIN32) && !defined(_WIN64)
#ifndef QRT_CALLING_CONVENTION
#define QRT_CALLING_CONVENTION __cdecl
#endif
#define QRT_CALL QRT_CALLING_CONVENTION
#else
#define QRT_CALL
#endif

// Only the library itself exports; the programs import through the import library or the
// dynamic linker, which needs no marking.
#if defined(QRT_BUILDING_LIBRARY) && defined(_WIN32)
#define QRT_API __declspec(dllexport)
#elif defined(QRT_BUILDING_LIBRARY)
#define QRT_API __attribute__((visibility("default")))
#else
#define QRT_API
#endif

// Handle the library hands out for each attached device.
typedef uint32_t DeviceId;

enum {
    // The library fills at most this many entries of the caller's device table.
    kDeviceTableSize = 64,
    // The model-name operation writes at most this many bytes, normally zero-terminated.
    kModelNameSize = 32
};

#ifdef __cplusplus
extern "C" {
#endif

// Frequencies are in 100 kHz units, angles in degrees, times in milliseconds.
QRT_API int32_t QRT_CALL fnQRT_SetTestMode(bool testMode);
QRT_API int32_t QRT_CALL fnQRT_GetNumDevices(void);
QRT_API int32_t QRT_CALL fnQRT_GetDevInfo(DeviceId* deviceTable);
#if defined(QRT_LEGACY_LIBRARY)
QRT_API int32_t QRT_CALL fnQRT_GetModelName(DeviceId id, char* modelName);
#else
QRT_API int32_t QRT_CALL fnQRT_GetModelNameA(DeviceId id, char* modelName);
#endif
QRT_API int32_t QRT_CALL fnQRT_GetSerialNumber(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_InitDevice(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_CloseDevice(DeviceId id);

QRT_API int32_t QRT_CALL fnQRT_GetMinWorkingFrequency(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetMaxWorkingFrequency(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetWorkingFrequency(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngle(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetRampStart(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetRampEnd(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStep(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetPhaseAngleStepTwo(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetDwellTime(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetDwellTimeTwo(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetHoldTime(DeviceId id);
QRT_API int32_t QRT_CALL fnQRT_GetIdleTime(DeviceId id);

QRT_API int32_t QRT_CALL fnQRT_SetWorkingFrequency(DeviceId id, int32_t frequency);
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngle(DeviceId id, int32_t phase);
QRT_API int32_t QRT_CALL fnQRT_SetRampStart(DeviceId id, int32_t phase);
QRT_API int32_t QRT_CALL fnQRT_SetRampEnd(DeviceId id, int32_t phase);
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStep(DeviceId id, int32_t step);
QRT_API int32_t QRT_CALL fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t step);
QRT_API int32_t QRT_CALL fnQRT_SetDwellTime(DeviceId id, int32_t milliseconds);
QRT_API int32_t QRT_CALL fnQRT_SetProfileDwellTime(DeviceId id, int32_t milliseconds);
QRT_API int32_t QRT_CALL fnQRT_SetDwellTimeTwo(DeviceId id, int32_t milliseconds);
QRT_API int32_t QRT_CALL fnQRT_SetIdleTime(DeviceId id, int32_t milliseconds);
QRT_API int32_t QRT_CALL fnQRT_SetProfileIdleTime(DeviceId id, int32_t milliseconds);
QRT_API int32_t QRT_CALL fnQRT_SetHoldTime(DeviceId id, int32_t milliseconds);

// true upwards, false downwards
QRT_API int32_t QRT_CALL fnQRT_SetRampDirection(DeviceId id, bool upwards);
// true continuous, false once
QRT_API int32_t QRT_CALL fnQRT_SetRampMode(DeviceId id, bool continuous);
QRT_API int32_t QRT_CALL fnQRT_SetRampBidirectional(DeviceId id, bool bidirectional);
// true starts the ramp, false stops it
QRT_API int32_t QRT_CALL fnQRT_StartRamp(DeviceId id, bool start);
// 0 stops, 1 runs the profile once, 2 repeats it
QRT_API int32_t QRT_CALL fnQRT_StartProfile(DeviceId id, int32_t mode);
QRT_API int32_t QRT_CALL fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase);
QRT_API int32_t QRT_CALL fnQRT_SaveSettings(DeviceId id);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QRT_DEVICE_H
