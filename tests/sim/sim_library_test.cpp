// The exported calls: defaults, the bounds of the caller's buffers, Set/Get and bad ids.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_state_text.h"
#include "sim_store.h"
#include "sim_test_support.h"
#include "sim_trace.h"

namespace {

using LibraryTest = SimTest;

using Getter = int32_t (*)(DeviceId);
using Setter = int32_t (*)(DeviceId, int32_t);

// The device records as raw bytes, and what they store as the state file would hold it, so
// a comparison also catches stray writes.
std::vector<unsigned char> Snapshot() {
    // This reads the live records directly and not through an exported call, so taking a snapshot
    // adds no line to an open trace. It does not start the simulator either: the devices must be
    // loaded before the first snapshot, or that one would describe an empty list.
    const std::vector<SimDevice>& devices = SimGlobal().config.devices;
    std::vector<unsigned char> bytes(devices.size() * sizeof(SimDevice));
    // With no devices, data() may be null, and memcpy must not get a null pointer even for zero
    // bytes. The copy takes padding bytes along too, so two snapshots are comparable only while
    // the same records stay in place, with no reset or load between them.
    if (!devices.empty()) {
        std::memcpy(bytes.data(), devices.data(), bytes.size());
    }
    std::vector<SimRecord> records;
    for (const SimDevice& d : devices) {
        records.push_back(SimRecord{d.serial, SimStoredOf(d)});
    }
    const std::string text = SimFormatState(records);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

SimSettings Stored(DeviceId id) {
    return SimStoredOf(*SimFindDevice(id)).settings;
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
        // Settings no Get reads.
        {"profile dwell", [](DeviceId id) { return Stored(id).profile_dwell; }, 1000, 500},
        {"profile idle", [](DeviceId id) { return Stored(id).profile_idle; }, 200, 1000},
        {"upwards", [](DeviceId id) { return int32_t{Stored(id).ramp_upwards}; }, 1, 1},
        {"continuous", [](DeviceId id) { return int32_t{Stored(id).ramp_continuous}; }, 0, 0},
        {"bidirectional", [](DeviceId id) { return int32_t{Stored(id).ramp_bidirectional}; }, 0, 0},
        {"profile length", [](DeviceId id) { return Stored(id).profile_length; }, 0, 0},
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

// The number of ids written and the value returned are checked apart, because they part ways in
// two cases: more devices than the table holds, and a configured devinfo_result.
TEST_F(LibraryTest, DevInfoNeverWritesMoreThanTheTable) {
    struct Case {
        std::string config;
        int written;
        int32_t result;
    };
    // With 70 devices, ids 1 to 64 are written and 70 is still returned, so a caller can learn
    // that the table was too short. A devinfo_result line replaces only the return value: with 3
    // devices and -1, the ids 1, 2 and 3 are written all the same.
    const std::vector<Case> cases = {
        {"devices = 70\n", 64, 70},
        {"devices = 1024\n", 64, 1024},
        {"devices = 64\n", 64, 64},
        {"devices = 63\n", 63, 63},
        {"devices = 0\n", 0, 0},
        {"devices = 70\ndevinfo_result = 3\n", 64, 3},
        {"devices = 3\ndevinfo_result = -1\n", 3, -1},
    };
    // The filler must differ from every id the call can write, or an untouched entry would pass
    // for a written one.
    const DeviceId kSentinel = 0xdeadbeef;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        std::string error;
        ASSERT_TRUE(SimLoadConfigText(c.config, "cfg", &error)) << error;
        // The one extra entry is a guard behind the table the call knows of. The checking loop
        // runs up to and including kDeviceTableSize so that it covers the guard as well as the
        // unused entries.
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
    // The lengths sit around the limit: 31 leaves room for one terminator, 32 fills the buffer
    // with none, and 40 and 255 are cut off. The empty name must give 32 zero bytes and a result
    // of 0.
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
        // Filling with 'Z' shows padding that was left out, since such bytes would not be zero,
        // and marks the guard byte after the buffer, which must still be 'Z' at the end.
        std::memset(buffer, 'Z', sizeof buffer);
        const size_t copied = std::min(name.size(), static_cast<size_t>(kModelNameSize));
        // The result is the number of characters copied, not the length of the configured name: 40
        // characters give 32.
        EXPECT_EQ(fnQRT_GetModelNameA(1, buffer), static_cast<int32_t>(copied));
        std::string want = name.substr(0, copied);
        want.resize(kModelNameSize, '\0');  // strncpy pads, and adds no terminator when full
        // The explicit length is needed because a full buffer has no terminator to stop at, and
        // because the zero bytes of the padding are to be compared too.
        EXPECT_EQ(std::string(buffer, kModelNameSize), want);
        EXPECT_EQ(buffer[kModelNameSize], 'Z');
    }
}

TEST_F(LibraryTest, SetStoresAValueInRangeForTheNextGetOfThatDeviceOnly) {
    struct Case {
        const char* what;
        Setter set;
        Getter get;
        int32_t value;  // in range for device 2, and not its default
    };
    // Several values lie on a limit, such as 180000 and 719, so this also shows that the limits
    // themselves are accepted with a result of 0 and no adjustment.
    const std::vector<Case> cases = {
        {"frequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 180000},
        {"phase", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 719},
        {"ramp start", fnQRT_SetRampStart, fnQRT_GetRampStart, 1},
        {"ramp end", fnQRT_SetRampEnd, fnQRT_GetRampEnd, 0},
        {"step", fnQRT_SetPhaseAngleStep, fnQRT_GetPhaseAngleStep, 719},
        {"step two", fnQRT_SetPhaseAngleStepTwo, fnQRT_GetPhaseAngleStepTwo, 1},
        {"dwell", fnQRT_SetDwellTime, fnQRT_GetDwellTime, 0},
        {"dwell two", fnQRT_SetDwellTimeTwo, fnQRT_GetDwellTimeTwo, 2147483647},
        {"hold", fnQRT_SetHoldTime, fnQRT_GetHoldTime, 0},
        {"idle", fnQRT_SetIdleTime, fnQRT_GetIdleTime, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from fresh defaults, so a value set by an earlier case cannot stand in
        // for one that this case failed to store.
        SimReset();
        SimLoadDefaults();
        const int32_t other = c.get(1);
        EXPECT_EQ(c.set(2, c.value), 0);
        EXPECT_EQ(c.get(2), c.value);
        EXPECT_EQ(c.get(1), other);
    }
}

// What each Set makes of values the device cannot take, as the caller and the trace see it.
TEST_F(LibraryTest, DeviceRulesClampOrWrapAndSayWhatWasStored) {
    using Reader = int32_t (*)(DeviceId);
    struct Case {
        const char* call;
        Setter set;
        Reader read;
        DeviceId id;  // 1: 5000..60000, phases 0..359; 2: 20000..180000, phases 0..719
        int32_t value;
        int32_t stored;
        const char* note;  // "" when taken as given
    };
    // The two profile times are read from the stored settings, as no exported getter for them is
    // used here. Neither lambda captures anything, which lets it convert to the plain function
    // pointer Reader. The result of the lookup is not checked, so the id must be that of a loaded
    // device.
    const Reader profile_dwell = [](DeviceId id) {
        return SimStoredOf(*SimFindDevice(id)).settings.profile_dwell;
    };
    const Reader profile_idle = [](DeviceId id) {
        return SimStoredOf(*SimFindDevice(id)).settings.profile_idle;
    };
    // Written as a subtraction because 2147483648 does not fit an int, so putting a minus sign
    // before it would not give an int constant.
    const int32_t kMin = -2147483647 - 1;
    const int32_t kMax = 2147483647;
    // Frequencies, steps and times are clamped to the nearest limit, while angles wrap into 0 up
    // to the device's full range. On device 1, 725 becomes 725 - 720 = 5. For kMin the remainder
    // by 360 is -128 in C++, and adding 360 gives 232; a plain % would leave a negative angle.
    // Device 2 wraps at 720, so -30 becomes 690 there and 400 is kept. A step has a lower limit of
    // 1, not 0.
    const std::vector<Case> cases = {
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 1, 4999,
         5000, "clamped to 5000"},
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 1, 5000,
         5000, ""},
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 1,
         60001, 60000, "clamped to 60000"},
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 1, kMin,
         5000, "clamped to 5000"},
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 2,
         10000, 20000, "clamped to 20000"},
        {"fnQRT_SetWorkingFrequency", fnQRT_SetWorkingFrequency, fnQRT_GetWorkingFrequency, 2, kMax,
         180000, "clamped to 180000"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, -30, 330,
         "wrapped to 330"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, 359, 359, ""},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, 360, 0,
         "wrapped to 0"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, 725, 5,
         "wrapped to 5"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, kMin, 232,
         "wrapped to 232"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 1, kMax, 127,
         "wrapped to 127"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 2, -30, 690,
         "wrapped to 690"},
        {"fnQRT_SetPhaseAngle", fnQRT_SetPhaseAngle, fnQRT_GetPhaseAngle, 2, 400, 400, ""},
        {"fnQRT_SetRampStart", fnQRT_SetRampStart, fnQRT_GetRampStart, 1, 400, 40, "wrapped to 40"},
        {"fnQRT_SetRampEnd", fnQRT_SetRampEnd, fnQRT_GetRampEnd, 1, -1, 359, "wrapped to 359"},
        {"fnQRT_SetRampEnd", fnQRT_SetRampEnd, fnQRT_GetRampEnd, 2, 719, 719, ""},
        {"fnQRT_SetPhaseAngleStep", fnQRT_SetPhaseAngleStep, fnQRT_GetPhaseAngleStep, 1, 0, 1,
         "clamped to 1"},
        {"fnQRT_SetPhaseAngleStep", fnQRT_SetPhaseAngleStep, fnQRT_GetPhaseAngleStep, 1, -5, 1,
         "clamped to 1"},
        {"fnQRT_SetPhaseAngleStep", fnQRT_SetPhaseAngleStep, fnQRT_GetPhaseAngleStep, 1, 360, 359,
         "clamped to 359"},
        {"fnQRT_SetPhaseAngleStepTwo", fnQRT_SetPhaseAngleStepTwo, fnQRT_GetPhaseAngleStepTwo, 2,
         720, 719, "clamped to 719"},
        {"fnQRT_SetDwellTime", fnQRT_SetDwellTime, fnQRT_GetDwellTime, 1, -1, 0, "clamped to 0"},
        {"fnQRT_SetDwellTimeTwo", fnQRT_SetDwellTimeTwo, fnQRT_GetDwellTimeTwo, 1, kMin, 0,
         "clamped to 0"},
        {"fnQRT_SetProfileDwellTime", fnQRT_SetProfileDwellTime, profile_dwell, 1, -7, 0,
         "clamped to 0"},
        {"fnQRT_SetHoldTime", fnQRT_SetHoldTime, fnQRT_GetHoldTime, 2, -5, 0, "clamped to 0"},
        {"fnQRT_SetIdleTime", fnQRT_SetIdleTime, fnQRT_GetIdleTime, 2, -5, 0, "clamped to 0"},
        {"fnQRT_SetProfileIdleTime", fnQRT_SetProfileIdleTime, profile_idle, 2, -5, 0,
         "clamped to 0"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Builds the whole trace line expected, for example "fnQRT_SetPhaseAngle(1, 725) -> 1
        // wrapped to 5", or "-> 0" with no note when the value was taken as given.
        const std::string line = std::string(c.call) + "(" + std::to_string(c.id) + ", " +
                                 std::to_string(c.value) + ") -> " +
                                 (*c.note != '\0' ? std::string("1 ") + c.note : "0") + "\n";
        SCOPED_TRACE(line);
        SimReset();
        SimLoadDefaults();
        // A trace file of its own for each case keeps the expected content down to a single line.
        const std::string trace = TempPath("trace" + std::to_string(i));
        std::string error;
        ASSERT_TRUE(SimTraceOpen(trace.c_str(), &error)) << error;
        EXPECT_EQ(c.set(c.id, c.value), *c.note != '\0' ? kSimAdjusted : 0);
        // The trace must be read before c.read runs, because the exported getters are traced as
        // well and would add a second line. The trace is still open here, so the line has to be in
        // the file by the time the Set returns.
        EXPECT_EQ(ReadFile(trace), line);
        EXPECT_EQ(c.read(c.id), c.stored);
    }
}

TEST_F(LibraryTest, RampProfileAndLifecycleCallsLandInTheRecord) {
    SimLoadDefaults();
    // The pointer is kept across all the calls below, so it relies on none of them reloading or
    // moving the device list.
    SimDevice* d = SimFindDevice(2);
    ASSERT_NE(d, nullptr);
    // The elements of a braced list are evaluated from left to right, so these calls run in the
    // order written. That matters: the ramp has to start before the profile for the check on the
    // run to mean anything, and element 3 has to be set after element 49 for the check on the
    // length.
    const std::vector<int32_t> results = {
        fnQRT_SetTestMode(true),           fnQRT_SetRampDirection(2, false),
        fnQRT_SetRampMode(2, true),        fnQRT_SetRampBidirectional(2, true),
        fnQRT_StartRamp(2, true),          fnQRT_StartProfile(2, 2),
        fnQRT_SetProfileDwellTime(2, 33),  fnQRT_SetProfileIdleTime(2, 44),
        fnQRT_SetProfileElement(2, 0, 10), fnQRT_SetProfileElement(2, 49, 20),
        fnQRT_SetProfileElement(2, 3, 30),
    };
    EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0));
    SimStored st = SimStoredOf(*d);
    EXPECT_FALSE(st.settings.ramp_upwards);
    EXPECT_TRUE(st.settings.ramp_continuous);
    EXPECT_TRUE(st.settings.ramp_bidirectional);
    EXPECT_EQ(st.run, SimRun::kProfileRepeating);  // the profile took over from the ramp
    // The start time comes from the test clock, so it can be compared exactly.
    EXPECT_EQ(st.run_started_ms, g_FakeNow);
    EXPECT_EQ(st.settings.profile_dwell, 33);
    EXPECT_EQ(st.settings.profile_idle, 44);
    EXPECT_EQ(st.settings.profile[0], 10);
    EXPECT_EQ(st.settings.profile[3], 30);
    EXPECT_EQ(st.settings.profile[49], 20);
    // Index 49 gives 49 + 1 = 50; going by the last call, index 3, would give 4.
    EXPECT_EQ(st.settings.profile_length, 50);  // the highest index set, not the last

    // Saving copies what was set; until then there is no flash image.
    EXPECT_FALSE(st.has_flash);
    EXPECT_EQ(fnQRT_SaveSettings(2), 0);
    // The stored state is fetched again because st is a copy taken before the save. This newer
    // copy is also the one that the final comparison uses.
    st = SimStoredOf(*d);
    EXPECT_TRUE(st.has_flash);
    EXPECT_EQ(st.flash.profile[49], 20);
    EXPECT_FALSE(st.flash.ramp_upwards);

    // Opening, closing and the test mode change no setting.
    EXPECT_EQ(fnQRT_InitDevice(2), 0);
    EXPECT_EQ(fnQRT_CloseDevice(2), 0);
    EXPECT_EQ(fnQRT_SetTestMode(false), 0);
    EXPECT_TRUE(SimStoredEqual(SimStoredOf(*d), st));
}

TEST_F(LibraryTest, InitDeviceReturnsTheConfiguredStatus) {
    std::string error;
    // The text has no devices line and sets one key of device 2 only, so both default devices
    // still exist and device 1 keeps its status of 0.
    ASSERT_TRUE(SimLoadConfigText("[device 2]\ninit_status = 26\n", "cfg", &error)) << error;
    EXPECT_EQ(fnQRT_InitDevice(1), 0);
    EXPECT_EQ(fnQRT_InitDevice(2), 26);
}

TEST_F(LibraryTest, ProfileIndexOrModeOutsideTheDevicesAreIgnoredAndSaySo) {
    SimLoadDefaults();
    const std::string trace = TempPath("trace");
    std::string error;
    ASSERT_TRUE(SimTraceOpen(trace.c_str(), &error)) << error;
    // From here on the devices are inspected through Snapshot alone, since a getter would add a
    // line to the trace that is compared in full at the end.
    const std::vector<unsigned char> before = Snapshot();
    // The first two are the nearest indices outside the profile on either side; the two extremes
    // would expose index arithmetic that overflows or drops the sign.
    const std::vector<int32_t> indices = {-1, kSimProfileSize, -2147483647 - 1, 2147483647};
    std::string want;
    for (int32_t index : indices) {
        SCOPED_TRACE(index);
        EXPECT_EQ(fnQRT_SetProfileElement(1, index, 77), kSimIgnored);
        EXPECT_TRUE(Snapshot() == before);
        want += "fnQRT_SetProfileElement(1, " + std::to_string(index) + ", 77) -> 2 ignored\n";
    }
    // Mode 2, the repeating profile, is accepted elsewhere, so 3 tests the first value above it
    // and -1 the first below zero.
    const std::vector<int32_t> modes = {-1, 3, 2147483647};
    for (int32_t mode : modes) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fnQRT_StartProfile(2, mode), kSimIgnored);
        EXPECT_TRUE(Snapshot() == before);
        want += "fnQRT_StartProfile(2, " + std::to_string(mode) + ") -> 2 ignored\n";
    }
    // One comparison after both loops requires exactly seven lines, four for the indices and three
    // for the modes, in the order of the calls.
    EXPECT_EQ(ReadFile(trace), want);
}

TEST_F(LibraryTest, UnknownIdFailsEveryCallAndChangesNothing) {
    // This has to come before the first snapshot. Otherwise the first call of the table would load
    // the devices, and the records would differ from the snapshot for that reason alone.
    fnQRT_GetNumDevices();  // started from the environment, so with a state file
    char name[kModelNameSize];
    std::memset(name, 'Z', sizeof name);
    // Calls with different parameters are brought to one shape that takes only the id. The values
    // bound in the lambdas are ordinary ones, so that the id is what makes the call fail. Calls
    // that take no device id, such as fnQRT_SetTestMode, have no place here.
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
    // The ids are one below the first device, one above the second, and the largest 32-bit value,
    // which would turn into -1 if it were converted to a signed index.
    const std::vector<DeviceId> ids = {0, 3, 4294967295u};
    // An unknown id writes no state file either.
    for (size_t i = 0; i < calls.size(); ++i) {
        for (DeviceId id : ids) {
            SCOPED_TRACE("call " + std::to_string(i) + " id " + std::to_string(id));
            EXPECT_EQ(calls[i](id), -1);
            EXPECT_TRUE(Snapshot() == before);
        }
    }
    // The model name call must leave the caller's buffer untouched when it fails, with no padding
    // or terminator written.
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'Z'));
    EXPECT_FALSE(FileExists(StatePath()));
}

TEST_F(LibraryTest, NullBuffersAreRefused) {
    // Refusal gives -1, the same result as an unknown id. In the model name call the id is that of
    // an existing device, so only the null buffer can be the cause.
    EXPECT_EQ(fnQRT_GetDevInfo(nullptr), -1);
    EXPECT_EQ(fnQRT_GetModelNameA(1, nullptr), -1);
}

}  // namespace
