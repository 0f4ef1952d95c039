// A recording stand-in for the device library, linked into the unit tests in its place.
#ifndef QRT_FAKE_DEVICE_H
#define QRT_FAKE_DEVICE_H

#include <map>
#include <string>
#include <vector>

#include "qrt_device.h"

// What one fake device answers.
struct FakeDeviceState {
    std::string model = "TEST-MODEL";  // copied like strncpy into the 32-byte buffer
    int32_t serial = 500;
    int32_t initStatus = 0;
    int32_t minFrequency = 5000;
    int32_t maxFrequency = 60000;
    int32_t frequency = 24500;
    int32_t phase = 0;
    int32_t rampStart = 0;
    int32_t rampEnd = 90;
    int32_t step = 1;
    int32_t stepTwo = 1;
    int32_t dwell = 1000;
    int32_t dwellTwo = 100;
    int32_t hold = 10;
    int32_t idle = 200;
};

struct FakeLibrary {
    int32_t numDevices = 0;
    int32_t devInfoResult = 0;
    std::vector<DeviceId> ids;  // written into the table, at most 64
    std::map<DeviceId, FakeDeviceState> devices;
    std::vector<std::string> calls;  // "fnQRT_Name(arg, arg)", in call order
};

extern FakeLibrary g_Fake;

// Starts every test from an empty library and an empty call log.
void FakeReset();

// Adds devices with ids 1..count and sets both counts to count.
void FakeAddDevices(int count);

// The calls whose text starts with prefix, e.g. "fnQRT_Set" or "fnQRT_CloseDevice(2)".
std::vector<std::string> FakeCallsStartingWith(const std::string& prefix);

// Sleep durations the code under test asked for, in order.
extern std::vector<int> g_FakeSleeps;

#endif  // QRT_FAKE_DEVICE_H
