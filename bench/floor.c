/* The floor of the benchmarks: makes exactly the library calls the programs make for one
 * scenario, in their order and with their values, and prints nothing. Run with no argument
 * it is `-b`: every device reported, then closed. With `settings` it is also the bench's
 * every-setting command line, sent to device 2. A test compares its call trace with the
 * programs' for each scenario, so it cannot drift from them. */
#include <string.h>

#include "qrt_device.h"

static DeviceId g_deviceTable[kDeviceTableSize];

/* What the program's report of one device asks, in the program's order. */
static void ReportDevice(DeviceId id) {
    char modelName[kModelNameSize];
    memset(modelName, 0, sizeof modelName);
#if defined(QRT_LEGACY_LIBRARY)
    fnQRT_GetModelName(id, modelName);
#else
    fnQRT_GetModelNameA(id, modelName);
#endif
    fnQRT_GetSerialNumber(id);
    fnQRT_InitDevice(id);
    fnQRT_GetMinWorkingFrequency(id);
    fnQRT_GetMaxWorkingFrequency(id);
    fnQRT_GetWorkingFrequency(id);
    fnQRT_GetPhaseAngle(id);
    fnQRT_GetRampStart(id);
    fnQRT_GetRampEnd(id);
    fnQRT_GetDwellTime(id);
    fnQRT_GetPhaseAngleStep(id);
    fnQRT_GetDwellTimeTwo(id);
    fnQRT_GetPhaseAngleStepTwo(id);
    fnQRT_GetHoldTime(id);
    fnQRT_GetIdleTime(id);
}

/* -f 2.4e9 -p 45 -s 0 -e 90 -a 5 -c 5 -t 100 -r 100 -i 200 -h 10 -g 2 -x 0 -v 0 45 -y */
static void SendEverySetting(DeviceId id) {
    fnQRT_SetWorkingFrequency(id, 24000);
    fnQRT_SetPhaseAngle(id, 45);
    fnQRT_SetRampStart(id, 0);
    fnQRT_SetRampEnd(id, 90);
    fnQRT_SetPhaseAngleStep(id, 5);
    fnQRT_SetPhaseAngleStepTwo(id, 5);
    fnQRT_SetDwellTime(id, 100);
    fnQRT_SetProfileDwellTime(id, 100);
    fnQRT_SetDwellTimeTwo(id, 100);
    fnQRT_SetIdleTime(id, 200);
    fnQRT_SetProfileIdleTime(id, 200);
    fnQRT_SetHoldTime(id, 10);
    fnQRT_SetRampDirection(id, true);
    fnQRT_SetRampMode(id, true);
    fnQRT_SetRampBidirectional(id, false);
    fnQRT_StartRamp(id, true);
    fnQRT_StartProfile(id, 0);
    fnQRT_SetProfileElement(id, 0, 45);
    fnQRT_SaveSettings(id);
}

int main(int argc, char** argv) {
    const bool settings = argc > 1 && strcmp(argv[1], "settings") == 0;

    fnQRT_SetTestMode(false);
    fnQRT_GetNumDevices();
    const int32_t count = fnQRT_GetDevInfo(g_deviceTable);
    if (count <= 0) {
        return 0;
    }
    const int usable = count < kDeviceTableSize ? count : kDeviceTableSize;
    for (int i = 0; i < usable; ++i) {
        ReportDevice(g_deviceTable[i]);
    }
    if (settings && usable >= 2) {
        SendEverySetting(g_deviceTable[1]); /* -d 2 */
    }
    for (int i = 0; i < usable; ++i) {
        fnQRT_CloseDevice(g_deviceTable[i]);
    }
    return 0;
}
