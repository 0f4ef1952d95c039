// The exported calls: defaults, the bounds of the caller's buffers, Set/Get and bad ids.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim.h"
#include "sim_test_support.h"

namespace {

using LibraryTest = SimTest;

using Getter = int32_t (*)(DeviceId);
using Setter = int32_t (*)(DeviceId, int32_t);

// The device records as raw bytes, so a comparison also catches stray writes.
std::vector<unsigned char> Snapshot() {
    const std::vector<SimDevice>& devices = SimGlobal().config.devices;
    std::vector<unsigned char> bytes(devices.size() * sizeof(SimDevice));
    if (!devices.empty()) {
        std::memcpy(bytes.data(), devices.data(), bytes.size());
    }
    return bytes;
}

TEST_F(LibraryTest, WithoutConfigurationTwoDistinctDevicesHaveTheirDefaults) {
    struct Case {
        const char* what;
        Getter get;
        int32_t device1;
        int32_t device2;
    };
    const std::vector<Case> cases = {
        {"serial", fnQRT_GetSerialNumber, 10001, 10002},
        {"min", fnQRT_GetMinWorkingFrequency, 5000, 20000},
        {"max", fnQRT_GetMaxWorkingFrequency, 60000, 180000},
        {"frequency", fnQRT_GetWorkingFrequency, 24500, 100000},
        {"phase", fnQRT_GetPhaseAngle, 0, 45},
        {"ramp start", fnQRT_GetRampStart, 0, 0},
        {"ramp end", fnQRT_GetRampEnd, 90, 360},
        {"step", fnQRT_GetPhaseAngleStep, 1, 5},
        {"step two", fnQRT_GetPhaseAngleStepTwo, 1, 10},
        {"dwell", fnQRT_GetDwellTime, 1000, 500},
        {"dwell two", fnQRT_GetDwellTimeTwo, 100, 50},
        {"hold", fnQRT_GetHoldTime, 10, 20},
        {"idle", fnQRT_GetIdleTime, 200, 1000},
        {"init", fnQRT_InitDevice, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.get(1), c.device1);
        EXPECT_EQ(c.get(2), c.device2);
    }
    EXPECT_EQ(fnQRT_GetNumDevices(), 2);
    DeviceId table[kDeviceTableSize] = {};
    EXPECT_EQ(fnQRT_GetDevInfo(table), 2);
    EXPECT_EQ(table[0], 1u);
    EXPECT_EQ(table[1], 2u);
    char name[kModelNameSize];
    EXPECT_EQ(fnQRT_GetModelNameA(1, name), 10);
    EXPECT_STREQ(name, "ODPS-6G360");
    EXPECT_EQ(fnQRT_GetModelNameA(2, name), 11);
    EXPECT_STREQ(name, "ODPS-18G720");
}

TEST_F(LibraryTest, DevInfoNeverWritesMoreThanTheTable) {
    struct Case {
        std::string config;
        int written;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"devices = 70\n", 64, 70},
        {"devices = 1024\n", 64, 1024},
        {"devices = 64\n", 64, 64},
        {"devices = 63\n", 63, 63},
        {"devices = 0\n", 0, 0},
        {"devices = 70\ndevinfo_result = 3\n", 64, 3},
        {"devices = 3\ndevinfo_result = -1\n", 3, -1},
    };
    const DeviceId kSentinel = 0xdeadbeef;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        std::string error;
        ASSERT_TRUE(SimLoadConfigText(c.config, "cfg", &error)) << error;
        DeviceId table[kDeviceTableSize + 1];
        for (DeviceId& entry : table) {
            entry = kSentinel;
        }
        EXPECT_EQ(fnQRT_GetDevInfo(table), c.result);
        for (int i = 0; i <= kDeviceTableSize; ++i) {
            EXPECT_EQ(table[i], i < c.written ? static_cast<DeviceId>(i + 1) : kSentinel) << i;
        }
    }
}

TEST_F(LibraryTest, ModelNameFillsExactlyThirtyTwoBytesLikeStrncpy) {
    const std::vector<std::string> names = {
        "",
        "M",
        std::string(31, 'a'),
        std::string(32, 'b'),
        std::string(40, 'c'),
        std::string(255, 'd'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string error;
        ASSERT_TRUE(SimLoadConfigText("devices = 1\n[device 1]\nmodel = " + name, "cfg", &error))
            << error;
        char buffer[kModelNameSize + 1];
        std::memset(buffer, 'Z', sizeof buffer);
        const size_t copied = std::min(name.size(), static_cast<size_t>(kModelNameSize));
        EXPECT_EQ(fnQRT_GetModelNameA(1, buffer), static_cast<int32_t>(copied));
        std::string want = name.substr(0, copied);
        want.resize(kModelNameSize, '\0');  // strncpy pads, and adds no terminator when full
        EXPECT_EQ(std::string(buffer, kModelNameSize), want);
        EXPECT_EQ(buffer[kModelNameSize], 'Z');
    }
}

TEST_F(LibraryTest, SetStoresTheValueForTheNextGetOfThatDeviceOnly) {
    struct Case {
        const char* what;
        Setter set;
        Getter get;
    };
    const std::vector<Case> cases = {
        {"frequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency},
        {"phase", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle},
        {"ramp start", fnQRT_SetRampStart, fnQRT_GetRampStart},
        {"ramp end", fnQRT_SetRampEnd, fnQRT_GetRampEnd},
        {"step", fnQRT_SetPhaseAngleStep, fnQRT_GetPhaseAngleStep},
        {"step two", fnQRT_SetPhaseAngleStepTwo, fnQRT_GetPhaseAngleStepTwo},
        {"dwell", fnQRT_SetDwellTime, fnQRT_GetDwellTime},
        {"dwell two", fnQRT_SetDwellTimeTwo, fnQRT_GetDwellTimeTwo},
        {"hold", fnQRT_SetHoldTime, fnQRT_GetHoldTime},
        {"idle", fnQRT_SetIdleTime, fnQRT_GetIdleTime},
    };
    // Out-of-range values pass unchanged: the simulator does not clamp.
    const std::vector<int32_t> values = {-2147483647 - 1, -1, 999999, 2147483647};
    for (const Case& c : cases) {
        for (int32_t value : values) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(value));
            SimReset();
            const int32_t other = c.get(1);
            EXPECT_EQ(c.set(2, value), 0);
            EXPECT_EQ(c.get(2), value);
            EXPECT_EQ(c.get(1), other);
        }
    }
}

TEST_F(LibraryTest, RampProfileAndLifecycleCallsLandInTheRecord) {
    SimLoadDefaults();
    SimDevice* d = SimFindDevice(2);
    ASSERT_NE(d, nullptr);
    const std::vector<int32_t> results = {
        fnQRT_SetTestMode(true),           fnQRT_SetRampDirection(2, false),
        fnQRT_SetRampMode(2, true),        fnQRT_SetRampBidirectional(2, true),
        fnQRT_StartRamp(2, true),          fnQRT_StartProfile(2, 2),
        fnQRT_SetProfileDwellTime(2, 33),  fnQRT_SetProfileIdleTime(2, 44),
        fnQRT_SetProfileElement(2, 0, 10), fnQRT_SetProfileElement(2, 49, 20),
    };
    EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0));
    EXPECT_TRUE(SimGlobal().test_mode);
    EXPECT_FALSE(d->settings.ramp_upwards);
    EXPECT_TRUE(d->settings.ramp_continuous);
    EXPECT_TRUE(d->settings.ramp_bidirectional);
    EXPECT_TRUE(d->ramp_running);
    EXPECT_EQ(d->profile_mode, 2);
    EXPECT_EQ(d->settings.profile_dwell, 33);
    EXPECT_EQ(d->settings.profile_idle, 44);
    EXPECT_EQ(d->settings.profile[0], 10);
    EXPECT_EQ(d->settings.profile[49], 20);

    // Saving copies what was set; until then the saved copy keeps the old values.
    EXPECT_EQ(d->saved.profile[49], 0);
    EXPECT_EQ(fnQRT_SaveSettings(2), 0);
    EXPECT_EQ(d->saved.profile[49], 20);
    EXPECT_FALSE(d->saved.ramp_upwards);

    EXPECT_FALSE(d->open);
    EXPECT_EQ(fnQRT_InitDevice(2), 0);
    EXPECT_TRUE(d->open);
    EXPECT_EQ(fnQRT_CloseDevice(2), 0);
    EXPECT_FALSE(d->open);
}

TEST_F(LibraryTest, InitDeviceReturnsTheConfiguredStatus) {
    std::string error;
    ASSERT_TRUE(SimLoadConfigText("[device 2]\ninit_status = 26\n", "cfg", &error)) << error;
    EXPECT_EQ(fnQRT_InitDevice(1), 0);
    EXPECT_EQ(fnQRT_InitDevice(2), 26);
    EXPECT_TRUE(SimFindDevice(2)->open);
}

TEST_F(LibraryTest, ProfileIndexOutsideTheProfileIsAcceptedAndIgnored) {
    SimLoadDefaults();
    const std::vector<unsigned char> before = Snapshot();
    const std::vector<int32_t> indices = {-1, kSimProfileSize, -2147483647 - 1, 2147483647};
    for (int32_t index : indices) {
        SCOPED_TRACE(index);
        EXPECT_EQ(fnQRT_SetProfileElement(1, index, 77), 0);
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(LibraryTest, UnknownIdFailsEveryCallAndChangesNothing) {
    SimLoadDefaults();
    char name[kModelNameSize];
    std::memset(name, 'Z', sizeof name);
    const std::vector<std::function<int32_t(DeviceId)>> calls = {
        [&](DeviceId id) { return fnQRT_GetModelNameA(id, name); },
        fnQRT_GetSerialNumber,
        fnQRT_InitDevice,
        fnQRT_CloseDevice,
        fnQRT_GetMinWorkingFrequency,
        fnQRT_GetMaxWorkingFrequency,
        fnQRT_GetWorkingFrequency,
        fnQRT_GetPhaseAngle,
        fnQRT_GetRampStart,
        fnQRT_GetRampEnd,
        fnQRT_GetPhaseAngleStep,
        fnQRT_GetPhaseAngleStepTwo,
        fnQRT_GetDwellTime,
        fnQRT_GetDwellTimeTwo,
        fnQRT_GetHoldTime,
        fnQRT_GetIdleTime,
        [](DeviceId id) { return fnQRT_SetWorkingFrequency(id, 1); },
        [](DeviceId id) { return fnQRT_SetPhaseAngle(id, 1); },
        [](DeviceId id) { return fnQRT_SetRampStart(id, 1); },
        [](DeviceId id) { return fnQRT_SetRampEnd(id, 1); },
        [](DeviceId id) { return fnQRT_SetPhaseAngleStep(id, 1); },
        [](DeviceId id) { return fnQRT_SetPhaseAngleStepTwo(id, 1); },
        [](DeviceId id) { return fnQRT_SetDwellTime(id, 1); },
        [](DeviceId id) { return fnQRT_SetProfileDwellTime(id, 1); },
        [](DeviceId id) { return fnQRT_SetDwellTimeTwo(id, 1); },
        [](DeviceId id) { return fnQRT_SetIdleTime(id, 1); },
        [](DeviceId id) { return fnQRT_SetProfileIdleTime(id, 1); },
        [](DeviceId id) { return fnQRT_SetHoldTime(id, 1); },
        [](DeviceId id) { return fnQRT_SetRampDirection(id, false); },
        [](DeviceId id) { return fnQRT_SetRampMode(id, true); },
        [](DeviceId id) { return fnQRT_SetRampBidirectional(id, true); },
        [](DeviceId id) { return fnQRT_StartRamp(id, true); },
        [](DeviceId id) { return fnQRT_StartProfile(id, 1); },
        [](DeviceId id) { return fnQRT_SetProfileElement(id, 1, 1); },
        fnQRT_SaveSettings,
    };
    const std::vector<unsigned char> before = Snapshot();
    const std::vector<DeviceId> ids = {0, 3, 4294967295u};
    for (size_t i = 0; i < calls.size(); ++i) {
        for (DeviceId id : ids) {
            SCOPED_TRACE("call " + std::to_string(i) + " id " + std::to_string(id));
            EXPECT_EQ(calls[i](id), -1);
            EXPECT_TRUE(Snapshot() == before);
        }
    }
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'Z'));
}

TEST_F(LibraryTest, NullBuffersAreRefused) {
    EXPECT_EQ(fnQRT_GetDevInfo(nullptr), -1);
    EXPECT_EQ(fnQRT_GetModelNameA(1, nullptr), -1);
}

}  // namespace
