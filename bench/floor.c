/* The floors of the benchmarks: make exactly the library calls the programs make for one
 * scenario, in their order and with their values. Built with QRT_FLOOR_PRINTS, a floor also
 * prints the program's output with the program's printf calls; without it, nothing. Run with
 * no argument it is `-b`: every device reported, then closed. With `settings` it is also the
 * bench's every-setting command line, sent to device 2. A test compares the call trace and
 * the output of each with the programs' for each scenario, so they cannot drift from them. */
#include <stdio.h>
#include <string.h>

#include "qrt_device.h"

/* The silent floor leaves the call unevaluated, and so unmade, but its values used. */
#if defined(QRT_FLOOR_PRINTS)
#define SAY(...) printf(__VA_ARGS__)
#else
#define SAY(...) ((void)sizeof printf(__VA_ARGS__))
#endif

static DeviceId g_deviceTable[kDeviceTableSize];

/* Milliseconds in seconds, in single precision, as the programs print them. */
static double Seconds(int32_t milliseconds) {
    const float seconds = (float)milliseconds / 1000.0f;
    return seconds;
}

/* What the program's report of one device asks and prints, in the program's order. */
static void ReportDevice(int number, DeviceId id) {
    char modelName[kModelNameSize];
    memset(modelName, 0, sizeof modelName);
#if defined(QRT_LEGACY_LIBRARY)
    fnQRT_GetModelName(id, modelName);
#else
    fnQRT_GetModelNameA(id, modelName);
#endif
    modelName[kModelNameSize - 1] = '\0';
    SAY("Device %d is an %s \n", number, modelName);
    const int32_t serial = fnQRT_GetSerialNumber(id);
    SAY("Device %d has serial number %d \n", number, serial);
    const int32_t status = fnQRT_InitDevice(id);
    if (status != 0) {
        SAY("InitDevice returned %x\n", (unsigned)status);
    }
    const int32_t minimum = fnQRT_GetMinWorkingFrequency(id);
    SAY("Minimum Working Frequency = %d (100KHz units)\n", minimum);
    const int32_t maximum = fnQRT_GetMaxWorkingFrequency(id);
    SAY("Maximum Working Frequency = %d\n", maximum);
    const int32_t frequency = fnQRT_GetWorkingFrequency(id);
    SAY("Working Frequency = %d Megahertz\n", frequency / 10);
    const int32_t phase = fnQRT_GetPhaseAngle(id);
    SAY("Phase Shift = %d degrees\n", phase);
    SAY(" Ramp Parameters: \n");
    const int32_t rampStart = fnQRT_GetRampStart(id);
    const int32_t rampEnd = fnQRT_GetRampEnd(id);
    SAY("Ramp from %d degrees to %d degrees\n", rampStart, rampEnd);
    const int32_t dwell = fnQRT_GetDwellTime(id);
    const int32_t step = fnQRT_GetPhaseAngleStep(id);
    SAY("First section phase step %d degrees every %f seconds\n", step, Seconds(dwell));
    const int32_t dwellTwo = fnQRT_GetDwellTimeTwo(id);
    const int32_t stepTwo = fnQRT_GetPhaseAngleStepTwo(id);
    SAY("Second section phase step %d degrees every %f seconds\n", stepTwo, Seconds(dwellTwo));
    const int32_t hold = fnQRT_GetHoldTime(id);
    SAY("Wait for %f seconds at the end of the first section\n", Seconds(hold));
    const int32_t idle = fnQRT_GetIdleTime(id);
    SAY("Wait for %f seconds before repeating the ramp\n", Seconds(idle));
    SAY(" --------------------------------- \n");
}

/* -f 2.4e9 -p 45 -s 0 -e 90 -a 5 -c 5 -t 100 -r 100 -i 200 -h 10 -g 2 -x 0 -v 0 45 -y */
static void SendEverySetting(DeviceId id) {
    SAY("Setting Working Frequency = %d MHz\n", 24000 / 10);
    fnQRT_SetWorkingFrequency(id, 24000);
    SAY("Setting Phase Angle = %d degrees\n", 45);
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
    SAY("Starting a Ramp with mode = %x\n", 2u);
    fnQRT_StartRamp(id, true);
    fnQRT_StartProfile(id, 0);
    fnQRT_SetProfileElement(id, 0, 45);
    fnQRT_SaveSettings(id);
}

int main(int argc, char** argv) {
    const bool settings = argc > 1 && strcmp(argv[1], "settings") == 0;

    SAY("Ostrel Digital Phase Shifter Test Program\n");
    fnQRT_SetTestMode(false);
    const int32_t found = fnQRT_GetNumDevices();
    if (found == 0) {
        SAY("No device found\n");
    }
    if (found == 1) {
        SAY("Found %d Device\n", found);
    } else {
        SAY("Found %d Devices\n", found);
    }
    const int32_t count = fnQRT_GetDevInfo(g_deviceTable);
    SAY("Got Device Info for %d Device[s]\n", count);
    if (count <= 0) {
        return 0;
    }
    const int usable = count < kDeviceTableSize ? count : kDeviceTableSize;
    for (int i = 0; i < usable; ++i) {
        ReportDevice(i + 1, g_deviceTable[i]);
    }
    if (settings && usable >= 2) {
        SendEverySetting(g_deviceTable[1]); /* -d 2 */
    }
    for (int i = 0; i < usable; ++i) {
        fnQRT_CloseDevice(g_deviceTable[i]);
    }
    return 0;
}
