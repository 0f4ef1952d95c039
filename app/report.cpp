/*
 * Prints one device's block, asking the library for each value and formatting it as it goes. The
 * model name passes through one static buffer that is refilled for each device, so two reports
 * must not run at the same time. Name and serial number are read before fnQRT_InitDevice;
 * frequencies, phase and ramp values are read after it.
 */
#include <cstdio>
#include <cstring>

#include "app.h"

namespace {

char g_ModelNameBuffer[kModelNameSize];

// Milliseconds in seconds, divided in single precision as the device's own tools show them.
double Seconds(int32_t milliseconds) {
    // 1500 gives 1.5. A float holds every whole number only up to 16777216, so longer times may be
    // rounded before the division.
    float seconds = static_cast<float>(milliseconds) / 1000.0f;
    return seconds;
}

void ReadModelName(DeviceId id) {
    // Cleared first so that a call that writes nothing leaves an empty name instead of the
    // previous device's.
    std::memset(g_ModelNameBuffer, 0, sizeof g_ModelNameBuffer);
#if defined(QRT_LEGACY_LIBRARY)
    fnQRT_GetModelName(id, g_ModelNameBuffer);
#else
    fnQRT_GetModelNameA(id, g_ModelNameBuffer);
#endif
    // A library may fill all 32 bytes without a terminator.
    g_ModelNameBuffer[kModelNameSize - 1] = '\0';
}

}  // namespace

void ReportDevice(int number, DeviceId id) {
    ReadModelName(id);
    std::printf("Device %d is an %s \n", number, g_ModelNameBuffer);
    std::printf("Device %d has serial number %d \n", number, fnQRT_GetSerialNumber(id));

    const int32_t status = fnQRT_InitDevice(id);
    // A nonzero status is printed in hex, -1 as ffffffff, and does not stop the report.
    if (status != 0) {
        std::printf("InitDevice returned %x\n", static_cast<unsigned>(status));
    }

    std::printf("Minimum Working Frequency = %d (100KHz units)\n",
                fnQRT_GetMinWorkingFrequency(id));
    std::printf("Maximum Working Frequency = %d\n", fnQRT_GetMaxWorkingFrequency(id));
    // The library counts in 100 kHz units, and the integer division drops the tenths: 24505 prints
    // as 2450.
    std::printf("Working Frequency = %d Megahertz\n", fnQRT_GetWorkingFrequency(id) / 10);
    std::printf("Phase Shift = %d degrees\n", fnQRT_GetPhaseAngle(id));
    std::printf(" Ramp Parameters: \n");

    // Each pair is read in this order; printf's arguments would leave it unspecified.
    const int32_t rampStart = fnQRT_GetRampStart(id);
    const int32_t rampEnd = fnQRT_GetRampEnd(id);
    std::printf("Ramp from %d degrees to %d degrees\n", rampStart, rampEnd);

    const int32_t dwell = fnQRT_GetDwellTime(id);
    const int32_t step = fnQRT_GetPhaseAngleStep(id);
    std::printf("First section phase step %d degrees every %f seconds\n", step, Seconds(dwell));

    const int32_t dwellTwo = fnQRT_GetDwellTimeTwo(id);
    const int32_t stepTwo = fnQRT_GetPhaseAngleStepTwo(id);
    std::printf("Second section phase step %d degrees every %f seconds\n", stepTwo,
                Seconds(dwellTwo));

    std::printf("Wait for %f seconds at the end of the first section\n",
                Seconds(fnQRT_GetHoldTime(id)));
    std::printf("Wait for %f seconds before repeating the ramp\n", Seconds(fnQRT_GetIdleTime(id)));
    std::printf(" --------------------------------- \n");
}
