/*
 * Logs sleeps without waiting, in order with the device calls.
 */
#include "app.h"
#include "fake_device.h"

std::vector<int> g_FakeSleeps;

void SleepMilliseconds(int milliseconds) {
    g_FakeSleeps.push_back(milliseconds);
    g_Fake.calls.push_back("Sleep(" + std::to_string(milliseconds) + ")");
}
