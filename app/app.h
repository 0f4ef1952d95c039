// Device control: the main flow of a run and the settings sent to the selected device.
#ifndef QRT_APP_H
#define QRT_APP_H

#include <cstdint>

#include "qrt_device.h"

// Filled by the library; entries past the count it returns are never read.
extern DeviceId g_DeviceTable[kDeviceTableSize];

void PrintBanner();

// Everything after an accepted command line: enumerate, report, apply settings, monitor or
// not, close every device.
void RunDevices();

// Prints one device's block; number is 1-based. Opens the device.
void ReportDevice(int number, DeviceId id);

// Sends the requested settings of g_RunSettings to one device, in a fixed order.
void ApplySettings(DeviceId id);

// Prints the device's phase angle 20 times, half a second apart.
void MonitorPhase(DeviceId id);

// Closes the first count entries of the device table, in order.
void CloseAllDevices(int count);

// Makes a write to standard output after its reader has gone fail like any other failed
// write, which the program does not look at, instead of ending the process.
void IgnoreClosedOutput();

// Blocks the thread; the unit tests link a recording stand-in instead.
void SleepMilliseconds(int milliseconds);

#endif  // QRT_APP_H
