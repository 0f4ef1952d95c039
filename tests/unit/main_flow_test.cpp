// The main flow against the recording library: counts, report blocks, selection, closing.
#include <gtest/gtest.h>

#include <climits>

#include "app.h"
#include "fake_device.h"
#include "test_support.h"

namespace {

// Runs RunDevices against the fake library. Its input is the global settings and g_Fake; its
// results are the captured standard output and the call log.
class MainFlow : public testing::Test {
  protected:
    void SetUp() override {
        FakeReset();
        g_RunSettings = RunSettings();
        // Batch mode leaves out the 20 phase readings at the end. Tests of that part switch it off
        // again.
        g_RunSettings.BatchMode = true;
    }

    std::string Run() {
        testing::internal::CaptureStdout();
        RunDevices();
        return testing::internal::GetCapturedStdout();
    }
};

// Each line keeps its newline, and text after the last newline is dropped: "a\nb" gives only
// "a\n".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start + 1));
    }
    return lines;
}

// Pins the whole output and the full call sequence for one device. The fields get distinct values
// where a mix-up would matter, such as 5 and 10 for the two steps.
TEST_F(MainFlow, ReportsOneDeviceBlockInLibraryOrder) {
    FakeAddDevices(1);
    FakeDeviceState& d = g_Fake.devices[1];
    d.model = "ODPS-6G360";
    d.serial = 10001;
    d.minFrequency = 5000;
    d.maxFrequency = 60000;
    d.frequency = 19;  // 1.9 MHz shows as 1: the division truncates
    d.phase = 45;
    d.rampStart = -10;
    d.rampEnd = 350;
    d.step = 5;
    d.stepTwo = 10;
    // Times are stored in milliseconds and printed in seconds, so 1000 shows as 1.000000 and the
    // second dwell time of 100 as 0.100000.
    d.dwell = 1000;
    d.dwellTwo = 100;
    d.hold = 1234567;  // single precision shows its rounding in the sixth decimal
    d.idle = 0;
    EXPECT_EQ(Run(),
              "Found 1 Device\n"
              "Got Device Info for 1 Device[s]\n"
              "Device 1 is an ODPS-6G360 \n"
              "Device 1 has serial number 10001 \n"
              "Minimum Working Frequency = 5000 (100KHz units)\n"
              "Maximum Working Frequency = 60000\n"
              "Working Frequency = 1 Megahertz\n"
              "Phase Shift = 45 degrees\n"
              " Ramp Parameters: \n"
              "Ramp from -10 degrees to 350 degrees\n"
              "First section phase step 5 degrees every 1.000000 seconds\n"
              "Second section phase step 10 degrees every 0.100000 seconds\n"
              "Wait for 1234.567017 seconds at the end of the first section\n"
              "Wait for 0.000000 seconds before repeating the ramp\n"
              " --------------------------------- \n");
    // The dwell time is fetched before the step although the printed line names the step first.
    // The order here is that of the calls, not of the output.
    std::vector<std::string> expectedCalls = {
        "fnQRT_SetTestMode(false)",
        "fnQRT_GetNumDevices()",
        "fnQRT_GetDevInfo()",
        "fnQRT_GetModelNameA(1)",
        "fnQRT_GetSerialNumber(1)",
        "fnQRT_InitDevice(1)",
        "fnQRT_GetMinWorkingFrequency(1)",
        "fnQRT_GetMaxWorkingFrequency(1)",
        "fnQRT_GetWorkingFrequency(1)",
        "fnQRT_GetPhaseAngle(1)",
        "fnQRT_GetRampStart(1)",
        "fnQRT_GetRampEnd(1)",
        "fnQRT_GetDwellTime(1)",
        "fnQRT_GetPhaseAngleStep(1)",
        "fnQRT_GetDwellTimeTwo(1)",
        "fnQRT_GetPhaseAngleStepTwo(1)",
        "fnQRT_GetHoldTime(1)",
        "fnQRT_GetIdleTime(1)",
        "fnQRT_CloseDevice(1)",
    };
    EXPECT_EQ(g_Fake.calls, expectedCalls);
}

// A count of exactly 0 adds the "No device found" line, while negative counts are printed as they
// are. Every device-info count here is zero or negative, so no device block may follow, even with
// INT_MAX devices reported.
TEST_F(MainFlow, CountLinesFollowTheLibrarysCounts) {
    struct Case {
        int32_t numDevices;
        int32_t devInfo;
        std::string expected;
    };
    std::vector<Case> cases = {
        {0, 0, "No device found\nFound 0 Devices\nGot Device Info for 0 Device[s]\n"},
        {2, 0, "Found 2 Devices\nGot Device Info for 0 Device[s]\n"},
        {0, -1, "No device found\nFound 0 Devices\nGot Device Info for -1 Device[s]\n"},
        {-3, 0, "Found -3 Devices\nGot Device Info for 0 Device[s]\n"},
        {INT_MAX, INT_MIN, "Found 2147483647 Devices\nGot Device Info for -2147483648 Device[s]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Without this the call log would carry over from the case before and the comparison below
        // would fail.
        FakeReset();
        // The counts are set directly and no ids are added, so the fake writes nothing to the
        // table.
        g_Fake.numDevices = c.numDevices;
        g_Fake.devInfoResult = c.devInfo;
        EXPECT_EQ(Run(), c.expected);
        // Without a device nothing is opened, set or closed.
        EXPECT_EQ(g_Fake.calls,
                  (std::vector<std::string>{"fnQRT_SetTestMode(false)", "fnQRT_GetNumDevices()",
                                            "fnQRT_GetDevInfo()"}));
    }
}

TEST_F(MainFlow, TheDeviceInfoCountDrivesTheRunNotTheDeviceCount) {
    FakeAddDevices(2);
    // Has to come after FakeAddDevices, which sets both counts to 2.
    g_Fake.numDevices = 5;
    std::string out = Run();
    EXPECT_NE(out.find("Found 5 Devices\nGot Device Info for 2 Device[s]\n"), std::string::npos);
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_InitDevice"),
              (std::vector<std::string>{"fnQRT_InitDevice(1)", "fnQRT_InitDevice(2)"}));
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_CloseDevice"),
              (std::vector<std::string>{"fnQRT_CloseDevice(1)", "fnQRT_CloseDevice(2)"}));
}

// The status is printed as unsigned hex: 26 becomes 1a and -1 becomes ffffffff. "Minimum" in the
// expected text shows that the report continues right after the error line.
TEST_F(MainFlow, AnInitErrorIsPrintedInHexAndTheBlockGoesOn) {
    FakeAddDevices(2);
    g_Fake.devices[1].initStatus = 26;
    g_Fake.devices[2].initStatus = -1;
    std::string out = Run();
    EXPECT_NE(out.find("Device 1 has serial number 500 \nInitDevice returned 1a\nMinimum"),
              std::string::npos);
    EXPECT_NE(out.find("Device 2 has serial number 500 \nInitDevice returned ffffffff\nMinimum"),
              std::string::npos);
    // A device whose initialization failed is closed all the same.
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_CloseDevice").size(), 2u);
}

TEST_F(MainFlow, AModelNameFillingTheWholeBufferIsCutAt31Bytes) {
    FakeAddDevices(1);
    // Forty bytes fill the 32-byte buffer and leave it unterminated. The caller must put a
    // terminator into the last byte, which leaves 31 characters; printing without one would read
    // past the buffer.
    g_Fake.devices[1].model = std::string(40, 'M');
    std::string out = Run();
    EXPECT_NE(out.find("Device 1 is an " + std::string(31, 'M') + " \n"), std::string::npos);
}

// Numbers 0, 1, -5 and INT_MIN all select device 1. INT_MIN is included because subtracting 1 from
// it would overflow.
TEST_F(MainFlow, SelectsByDeviceNumberWithZeroAndNegativeMeaningTheFirst) {
    struct Case {
        int32_t deviceNumber;
        DeviceId selected;
    };
    for (Case c : std::vector<Case>{{0, 1}, {1, 1}, {-5, 1}, {INT_MIN, 1}, {2, 2}, {3, 3}}) {
        SCOPED_TRACE(c.deviceNumber);
        FakeReset();
        FakeAddDevices(3);
        // The settings last from one round to the next, so each round assigns all the fields it
        // depends on.
        g_RunSettings.DeviceNumber = c.deviceNumber;
        g_RunSettings.BatchMode = false;
        g_RunSettings.PhaseAngleGiven = true;
        g_RunSettings.PhaseAngle = 30;
        std::string out = Run();
        std::string id = std::to_string(c.selected);
        // This prefix would also match calls that set a phase step, so the comparison shows too
        // that no step was sent.
        EXPECT_EQ(FakeCallsStartingWith("fnQRT_SetPhaseAngle"),
                  std::vector<std::string>{"fnQRT_SetPhaseAngle(" + id + ", 30)"});
        // The report reads each phase once; the monitor reads only the selected one 20 times.
        EXPECT_EQ(FakeCallsStartingWith("fnQRT_GetPhaseAngle(" + id + ")").size(), 21u);
    }
}

TEST_F(MainFlow, ADeviceNumberBeyondTheCountSendsNothingAndClosesEverything) {
    for (bool batch : {true, false}) {
        // With two devices, 3 is the first number too high, 65 also lies beyond the 64-entry
        // table, and INT_MAX is the extreme.
        for (int32_t number : {3, 65, INT_MAX}) {
            SCOPED_TRACE(std::to_string(number) + (batch ? " batch" : " monitor"));
            FakeReset();
            FakeAddDevices(2);
            g_RunSettings.DeviceNumber = number;
            g_RunSettings.BatchMode = batch;
            // A save is requested so that there is something to leave out when the device is not
            // found.
            g_RunSettings.SaveGiven = true;
            std::string out = Run();
            std::string tail = "Device " + std::to_string(number) + " not found\n" +
                               (batch ? "" : "Closing devices...\n");
            // Stops the test before the subtraction below could wrap around on output that is too
            // short.
            ASSERT_GE(out.size(), tail.size());
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
            EXPECT_TRUE(FakeCallsStartingWith("fnQRT_Save").empty());
            EXPECT_TRUE(g_FakeSleeps.empty());
            // One reading for each of the two report blocks, and none from the monitor.
            EXPECT_EQ(FakeCallsStartingWith("fnQRT_GetPhaseAngle(").size(), 2u);
            EXPECT_EQ(FakeCallsStartingWith("fnQRT_CloseDevice"),
                      (std::vector<std::string>{"fnQRT_CloseDevice(1)", "fnQRT_CloseDevice(2)"}));
        }
    }
}

TEST_F(MainFlow, MoreThan64DevicesUseOnlyTheTable) {
    FakeAddDevices(70);  // the fake, like a library, writes no more than 64 entries
    // The last entry that fits in the table, and so the highest number that can still be selected.
    g_RunSettings.DeviceNumber = 64;
    std::string out = Run();
    EXPECT_NE(out.find("Found 70 Devices\nGot Device Info for 70 Device[s]\n"), std::string::npos);
    EXPECT_NE(out.find("Device 64 is an"), std::string::npos);
    EXPECT_EQ(out.find("Device 65 "), std::string::npos);
    // The loop has to stop at the table size and not at the reported 70, or it would read past the
    // table.
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_InitDevice").size(), 64u);
    std::vector<std::string> closes = FakeCallsStartingWith("fnQRT_CloseDevice");
    ASSERT_EQ(closes.size(), 64u);
    EXPECT_EQ(closes.back(), "fnQRT_CloseDevice(64)");

    FakeReset();
    FakeAddDevices(70);
    // 65 is within the reported count but outside the table, so the selection has to respect the
    // smaller of the two. Batch mode is still on from SetUp.
    g_RunSettings.DeviceNumber = 65;
    out = Run();
    EXPECT_NE(out.find("Device 65 not found\n"), std::string::npos);
}

TEST_F(MainFlow, BatchModeClosesRightAfterTheSettings) {
    FakeAddDevices(2);
    std::string out = Run();
    // The search starts at the last separator line, so the phase lines of the report blocks do not
    // count; a match after it would come from the monitor.
    EXPECT_EQ(out.find("Phase Shift", out.rfind("---------")), std::string::npos);
    EXPECT_EQ(out.find("Closing devices"), std::string::npos);
    EXPECT_TRUE(g_FakeSleeps.empty());
    // The last two calls of the run must be the two closes, with nothing after them.
    std::vector<std::string> tail(g_Fake.calls.end() - 2, g_Fake.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"fnQRT_CloseDevice(1)", "fnQRT_CloseDevice(2)"}));
}

TEST_F(MainFlow, WithoutBatchModeTheSelectedPhaseIsRead20TimesHalfASecondApart) {
    FakeAddDevices(2);
    // Device 1 keeps phase 0, so 77 in the output can only come from device 2.
    g_Fake.devices[2].phase = 77;
    g_RunSettings.BatchMode = false;
    g_RunSettings.DeviceNumber = 2;
    std::vector<std::string> lines = Lines(Run());
    // Twenty readings and the closing line make 21 lines.
    std::vector<std::string> monitor(lines.end() - 21, lines.end());
    std::vector<std::string> expected(20, "Phase Shift = 77 degrees\n");
    expected.push_back("Closing devices...\n");
    EXPECT_EQ(monitor, expected);
    EXPECT_EQ(g_FakeSleeps, std::vector<int>(20, 500));
    // Each reading comes before its sleep; the devices close after the last one.
    std::vector<std::string> calls(g_Fake.calls.end() - 42, g_Fake.calls.end());
    // The 42 calls are 20 pairs of reading and sleep, then two closes. Even positions hold
    // readings and odd ones sleeps, which appear here because the fake sleep writes to the same
    // log.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(calls[2 * i], "fnQRT_GetPhaseAngle(2)");
        EXPECT_EQ(calls[2 * i + 1], "Sleep(500)");
    }
    EXPECT_EQ(calls[40], "fnQRT_CloseDevice(1)");
    EXPECT_EQ(calls[41], "fnQRT_CloseDevice(2)");
}

}  // namespace
