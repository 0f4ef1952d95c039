/*
 * Runs one session from start to finish: count the devices, fill the shared table, report each
 * entry, send settings to one, close them all. ReportDevice opens each device, so settings and
 * monitoring rely on the report loop having run first, and closing covers the usable table, not
 * just the selected device. The parser has to fill g_RunSettings before RunDevices is called.
 */
#include <cstdio>

#include "app.h"
#include "cli.h"

DeviceId g_DeviceTable[kDeviceTableSize];

namespace {

constexpr int kMonitorReadings = 20;
constexpr int kMonitorIntervalMs = 500;

void PrintFoundCount(int32_t found) {
    if (found == 0) {
        std::printf("No device found\n");
    }
    if (found == 1) {
        std::printf("Found %d Device\n", found);
    } else {
        std::printf("Found %d Devices\n", found);
    }
}

}  // namespace

void PrintBanner() {
    std::printf("Ostrel Digital Phase Shifter Test Program\n");
}

void RunDevices() {
    const int32_t deviceNumber = g_RunSettings.DeviceNumber;
    // Without a positive number the first device is selected: 0 gives index 0, while 3 gives index
    // 2.
    const int32_t selectedIndex = deviceNumber > 0 ? deviceNumber - 1 : 0;

    fnQRT_SetTestMode(false);
    PrintFoundCount(fnQRT_GetNumDevices());

    const int32_t count = fnQRT_GetDevInfo(g_DeviceTable);
    std::printf("Got Device Info for %d Device[s]\n", count);
    // Nothing has been opened yet, so this exit leaves nothing to close.
    if (count <= 0) {
        return;
    }
    // The table holds no more than this, whatever count the library claims.
    const int usable = count < kDeviceTableSize ? count : kDeviceTableSize;

    for (int i = 0; i < usable; ++i) {
        ReportDevice(i + 1, g_DeviceTable[i]);
    }

    // With 2 devices, number 3 gives index 2 and is not found; both devices are still closed
    // below.
    const bool selectedFound = selectedIndex < usable;
    if (selectedFound) {
        ApplySettings(g_DeviceTable[selectedIndex]);
    } else {
        std::printf("Device %d not found\n", deviceNumber);
    }

    if (!g_RunSettings.BatchMode) {
        if (selectedFound) {
            MonitorPhase(g_DeviceTable[selectedIndex]);
        }
        std::printf("Closing devices...\n");
    }
    CloseAllDevices(usable);
}

void MonitorPhase(DeviceId id) {
    for (int i = 0; i < kMonitorReadings; ++i) {
        std::printf("Phase Shift = %d degrees\n", fnQRT_GetPhaseAngle(id));
        // A pipe would otherwise see the readings only when the buffer fills.
        std::fflush(stdout);
        // The pause follows the last reading too, so a full run of readings lasts about 10
        // seconds.
        SleepMilliseconds(kMonitorIntervalMs);
    }
}

void CloseAllDevices(int count) {
    for (int i = 0; i < count; ++i) {
        fnQRT_CloseDevice(g_DeviceTable[i]);
    }
}
