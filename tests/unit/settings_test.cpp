// The settings sent to the selected device: order, pairing, ramp decoding.
#include <gtest/gtest.h>

#include "app.h"
#include "fake_device.h"
#include "test_support.h"

namespace {

// Each test starts from two shared globals, the fake's call log and g_RunSettings. The tests fill
// the record, directly or through RunWideParser, then compare the recorded calls and, where it
// matters, the printed text.
class Settings : public testing::Test {
  protected:
    void SetUp() override {
        // Both globals outlive a test, so leftovers from the previous one would add calls or set
        // flags here.
        FakeReset();
        g_RunSettings = RunSettings();
    }

    // Returns only the printed text; the device calls stay in g_Fake.calls. A parser run must have
    // ended first, because RunWideParser captures stdout too and Google Test allows one capture at
    // a time.
    std::string Apply(DeviceId id) {
        testing::internal::CaptureStdout();
        ApplySettings(id);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Settings, NoFlagMeansNoCallAndNoOutput) {
    // Neither field has a Given flag, and the target device comes from the argument, so Apply(7)
    // must ignore DeviceNumber 3.
    g_RunSettings.DeviceNumber = 3;
    g_RunSettings.BatchMode = true;
    EXPECT_EQ(Apply(7), "");
    EXPECT_TRUE(g_Fake.calls.empty());
}

TEST_F(Settings, EveryOptionInReverseOrderStillRunsTheFixedSequence) {
    std::string output;
    // These 14 options become 19 calls: -t and -i each feed a second, profile call, and -g expands
    // to four. The 2.45e9 Hz of -f is sent in 100 kHz units as 24500 and printed as 2450 MHz.
    ASSERT_TRUE(RunWideParser(
        {"-y", "-v", "0",  "45", "-x", "1", "-g", "17", "-h", "9", "-i", "300", "-r", "7",
         "-t", "50", "-c", "5",  "-a", "4", "-e", "3",  "-s", "2", "-p", "-30", "-f", "2.45e9"},
        output));
    EXPECT_EQ(Apply(9),
              "Setting Working Frequency = 2450 MHz\n"
              "Setting Phase Angle = -30 degrees\n"
              "Starting a Ramp with mode = 11\n");
    std::vector<std::string> expected = {
        "fnQRT_SetWorkingFrequency(9, 24500)",
        "fnQRT_SetPhaseAngle(9, -30)",
        "fnQRT_SetRampStart(9, 2)",
        "fnQRT_SetRampEnd(9, 3)",
        "fnQRT_SetPhaseAngleStep(9, 4)",
        "fnQRT_SetPhaseAngleStepTwo(9, 5)",
        "fnQRT_SetDwellTime(9, 50)",
        "fnQRT_SetProfileDwellTime(9, 50)",
        "fnQRT_SetDwellTimeTwo(9, 7)",
        "fnQRT_SetIdleTime(9, 300)",
        "fnQRT_SetProfileIdleTime(9, 300)",
        "fnQRT_SetHoldTime(9, 9)",
        "fnQRT_SetRampDirection(9, true)",
        "fnQRT_SetRampMode(9, false)",
        "fnQRT_SetRampBidirectional(9, true)",
        "fnQRT_StartRamp(9, true)",
        "fnQRT_StartProfile(9, 1)",
        "fnQRT_SetProfileElement(9, 0, 45)",
        "fnQRT_SaveSettings(9)",
    };
    EXPECT_EQ(g_Fake.calls, expected);
}

// In the table the bit worth 4 turns direction false, the bit worth 1 turns mode false, the bit
// worth 16 turns bidirectional true, and each nonzero code starts. Code 20 is 16 + 4: false, true,
// true, true, printed in hex as 14.
TEST_F(Settings, RampCodesDecodeByTheirBits) {
    struct Case {
        int32_t code;
        const char* direction;
        const char* mode;
        const char* bidirectional;
        const char* start;
        const char* printed;
    };
    std::vector<Case> cases = {
        {0, "true", "true", "false", "false", ""},
        {1, "true", "false", "false", "true", "1"},
        {2, "true", "true", "false", "true", "2"},
        {5, "false", "false", "false", "true", "5"},
        {6, "false", "true", "false", "true", "6"},
        {17, "true", "false", "true", "true", "11"},
        {18, "true", "true", "true", "true", "12"},
        {3, "true", "false", "false", "true", "3"},
        {20, "false", "true", "true", "true", "14"},
        {-1, "false", "false", "true", "true", "ffffffff"},
        {INT32_MIN, "true", "true", "false", "true", "80000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeReset();
        g_RunSettings.RampModeGiven = true;
        g_RunSettings.RampMode = c.code;
        // Code 0 still makes all four calls, the last with false, but must print nothing.
        std::string printed =
            *c.printed ? std::string("Starting a Ramp with mode = ") + c.printed + "\n" : "";
        EXPECT_EQ(Apply(4), printed);
        std::vector<std::string> expected = {
            std::string("fnQRT_SetRampDirection(4, ") + c.direction + ")",
            std::string("fnQRT_SetRampMode(4, ") + c.mode + ")",
            std::string("fnQRT_SetRampBidirectional(4, ") + c.bidirectional + ")",
            std::string("fnQRT_StartRamp(4, ") + c.start + ")",
        };
        EXPECT_EQ(g_Fake.calls, expected);
    }
}

TEST_F(Settings, ValuesPassUnchangedAndFrequencyPrintsTruncatedMegahertz) {
    std::string output;
    ASSERT_TRUE(RunWideParser({"-f", "1.0e9", "-v", "999", "-2147483648", "-t", "-5"}, output));
    EXPECT_EQ(Apply(1), "Setting Working Frequency = 1000 MHz\n");
    EXPECT_EQ(g_Fake.calls, (std::vector<std::string>{
                                "fnQRT_SetWorkingFrequency(1, 10000)", "fnQRT_SetDwellTime(1, -5)",
                                "fnQRT_SetProfileDwellTime(1, -5)",
                                "fnQRT_SetProfileElement(1, 999, -2147483648)"}));

    FakeReset();
    g_RunSettings = RunSettings();
    g_RunSettings.WorkingFrequencyGiven = true;
    // In 100 kHz units -19 is -1.9 MHz; truncation toward zero prints -1, where rounding down
    // would give -2.
    g_RunSettings.WorkingFrequency = -19;
    EXPECT_EQ(Apply(1), "Setting Working Frequency = -1 MHz\n");
}

TEST_F(Settings, OnlyTheSelectedDeviceReceivesSettingsInAWholeRun) {
    FakeAddDevices(3);
    std::string output;
    ASSERT_TRUE(RunWideParser({"-d", "2", "-b", "-p", "45", "-g", "2", "-y"}, output));
    testing::internal::CaptureStdout();
    RunDevices();
    testing::internal::GetCapturedStdout();
    for (const std::string& call : g_Fake.calls) {
        // SetTestMode carries no device id, so it is exempt. The prefix does not match StartRamp
        // or SaveSettings; their full lists are compared below, where a call to another device
        // would appear as an extra entry.
        if (call.compare(0, 9, "fnQRT_Set") == 0 && call != "fnQRT_SetTestMode(false)") {
            EXPECT_EQ(call.compare(call.find('('), 3, "(2,"), 0) << call;
        }
    }
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_StartRamp"),
              std::vector<std::string>{"fnQRT_StartRamp(2, true)"});
    EXPECT_EQ(FakeCallsStartingWith("fnQRT_SaveSettings"),
              std::vector<std::string>{"fnQRT_SaveSettings(2)"});
}

}  // namespace
