// The state file through the calls: settings last from run to run, runs merge their
// changes, save and power cycle, a damaged file, and a file that cannot be used.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "sim.h"
#include "sim_test_support.h"

namespace {

using PersistenceTest = SimTest;

// Every setting of device 1 away from its default, in range.
void ChangeEverySetting() {
    fnQRT_SetWorkingFrequency(1, 30000);
    fnQRT_SetPhaseAngle(1, 45);
    fnQRT_SetRampStart(1, 11);
    fnQRT_SetRampEnd(1, 22);
    fnQRT_SetPhaseAngleStep(1, 3);
    fnQRT_SetPhaseAngleStepTwo(1, 4);
    fnQRT_SetDwellTime(1, 55);
    fnQRT_SetProfileDwellTime(1, 66);
    fnQRT_SetDwellTimeTwo(1, 77);
    fnQRT_SetIdleTime(1, 88);
    fnQRT_SetProfileIdleTime(1, 99);
    fnQRT_SetHoldTime(1, 111);
    fnQRT_SetRampDirection(1, false);
    fnQRT_SetRampMode(1, true);
    fnQRT_SetRampBidirectional(1, true);
    fnQRT_SetProfileElement(1, 4, 123);
}

TEST_F(PersistenceTest, EverySettingLastsIntoTheNextRunForItsDeviceOnly) {
    ChangeEverySetting();
    SimReset();                             // the next run
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);  // the first call reads the file
    const SimSettings& s = SimFindDevice(1)->stored.settings;
    const std::vector<int32_t> got = {fnQRT_GetWorkingFrequency(1),
                                      fnQRT_GetRampStart(1),
                                      fnQRT_GetRampEnd(1),
                                      fnQRT_GetPhaseAngleStep(1),
                                      fnQRT_GetPhaseAngleStepTwo(1),
                                      fnQRT_GetDwellTime(1),
                                      s.profile_dwell,
                                      fnQRT_GetDwellTimeTwo(1),
                                      fnQRT_GetIdleTime(1),
                                      s.profile_idle,
                                      fnQRT_GetHoldTime(1),
                                      s.ramp_upwards,
                                      s.ramp_continuous,
                                      s.ramp_bidirectional,
                                      s.profile_length,
                                      s.profile[4]};
    const std::vector<int32_t> want = {30000, 11, 22,  3,     4,    55,   66, 77,
                                       88,    99, 111, false, true, true, 5,  123};
    EXPECT_EQ(got, want);
    // Device 2 was not touched and has no record.
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 45);
    EXPECT_EQ(fnQRT_GetWorkingFrequency(2), 100000);
    EXPECT_EQ(ReadFile(StatePath()).find("[device 10002]"), std::string::npos);
}

// A comment added to the file survives exactly as long as nothing rewrites it.
TEST_F(PersistenceTest, TheFileIsWrittenOnlyWhenACallChangesIt) {
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
    fnQRT_InitDevice(1);
    fnQRT_CloseDevice(1);
    EXPECT_FALSE(FileExists(StatePath()));  // a run without a Set writes nothing

    fnQRT_SetPhaseAngle(1, 45);
    EXPECT_FALSE(FileExists(StatePath()));  // a burst of changes is written when it ends
    fnQRT_GetPhaseAngle(1);
    std::string marked = ReadFile(StatePath());
    marked.insert(marked.find('\n') + 1, "# marked\n");
    WriteFile(StatePath(), marked);
    struct Case {
        const char* what;
        void (*call)();
        bool writes;
    };
    const std::vector<Case> cases = {
        {"a new run reading", [] { fnQRT_GetPhaseAngle(1); }, false},
        {"the same phase again", [] { fnQRT_SetPhaseAngle(1, 45); }, false},
        {"stopping a ramp that does not run", [] { fnQRT_StartRamp(1, false); }, false},
        {"an ignored profile index", [] { fnQRT_SetProfileElement(1, 50, 1); }, false},
        {"a new value on another device", [] { fnQRT_SetPhaseAngle(2, 46); }, true},
        {"the default again on a device without a record", [] { fnQRT_SetPhaseAngle(2, 45); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(StatePath(), marked);
        SimReset();
        c.call();
        SimChangeFlush();  // the run ends
        EXPECT_EQ(ReadFile(StatePath()) == marked, !c.writes);
    }
}

// Two runs at once, interleaved by hand: run A reads the file, run B changes it, then A
// changes something; the file must hold both changes.
TEST_F(PersistenceTest, RunsAtTheSameTimeMergeTheirChanges) {
    struct Case {
        const char* what;
        void (*b)();
        int32_t (*b_seen)();  // what shows B's change
        int32_t before_b;
        int32_t after_b;
        DeviceId a_device;  // A sets its phase to 33
    };
    const std::vector<Case> cases = {
        {"different devices", [] { fnQRT_SetPhaseAngle(2, 77); },
         [] { return fnQRT_GetPhaseAngle(2); }, 45, 77, 1},
        {"different settings of one device", [] { fnQRT_SetWorkingFrequency(1, 7000); },
         [] { return fnQRT_GetWorkingFrequency(1); }, 24500, 7000, 1},
        {"a save of the device A changes", [] { fnQRT_SaveSettings(2); },
         [] { return int32_t{SimFindDevice(2)->stored.has_flash}; }, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(StatePath().c_str());
        SimReset();
        fnQRT_GetNumDevices();  // A starts and reads the file
        const SimState a = SimGlobal();
        SimReset();
        c.b();  // B runs from start to end
        SimReset();
        SimGlobal() = a;  // A goes on, holding what it read before B
        EXPECT_EQ(c.b_seen(), c.before_b);
        EXPECT_EQ(fnQRT_SetPhaseAngle(c.a_device, 33), 0);
        SimReset();  // a third run sees both
        fnQRT_GetNumDevices();
        EXPECT_EQ(c.b_seen(), c.after_b);
        EXPECT_EQ(fnQRT_GetPhaseAngle(c.a_device), 33);
    }
}

#ifndef _WIN32
// The real thing: processes at once, each setting its own device again and again.
// A program that ends right after its last setting still leaves it in the file.
TEST_F(PersistenceTest, TheLastChangesAreWrittenAtExit) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        SimReset();
        fnQRT_SetPhaseAngle(2, 99);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 99);
}

TEST_F(PersistenceTest, ProcessesAtTheSameTimeLoseNoChange) {
    constexpr int kProcesses = 6;
    constexpr int kSets = 40;
    const std::string config = TempPath("six.cfg");
    WriteFile(config, "devices = " + std::to_string(kProcesses) + "\n");
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    SimSetClock(nullptr);  // each child reads the real clock, as separate programs would
    std::vector<pid_t> children;
    for (int k = 1; k <= kProcesses; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            SimReset();
            int failures = 0;
            for (int i = 0; i < kSets; ++i) {
                SimReset();  // each set is a run of its own, as a script's would be
                failures += fnQRT_SetPhaseAngle(static_cast<DeviceId>(k), k * 10 + i) != 0;
            }
            SimReset();  // the last run ends too; _exit skips the library's exit
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SimReset();
    for (int k = 1; k <= kProcesses; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fnQRT_GetPhaseAngle(static_cast<DeviceId>(k)), k * 10 + kSets - 1);
    }
}
#endif

TEST_F(PersistenceTest, PowerCycleRestoresFlashOrTheConfiguredDefaults) {
    const std::string config = TempPath("bench.cfg");
    WriteFile(config, "devices = 3\n[device 3]\nphase = 7\n");
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    fnQRT_SetPhaseAngle(1, 30);
    fnQRT_SetWorkingFrequency(1, 6000);
    fnQRT_SaveSettings(1);
    fnQRT_SetPhaseAngle(1, 60);  // after the save: lost at power-off
    fnQRT_SetPhaseAngle(3, 99);  // never saved
    fnQRT_SetPhaseAngle(2, 300);
    fnQRT_SetRampEnd(2, 100);
    fnQRT_StartRamp(2, true);  // from 0 by 5 every 500 ms, once
    g_FakeNow += 2000;
    fnQRT_SaveSettings(2);  // saves the phase the ramp has reached: 20
    struct Case {
        const char* what;
        const char* power_cycle;  // ZEK_SIM_POWER_CYCLE, null for unset
        int32_t phase1;
        int32_t frequency1;
        int32_t phase2;
        int32_t phase3;
    };
    // A second apart: device 2's ramp goes on until the power cycle.
    const std::vector<Case> cases = {
        {"no power cycle: live settings, ramp running", nullptr, 60, 6000, 20, 99},
        {"0 is no power cycle", "0", 60, 6000, 30, 99},
        {"power cycle: flash, or the configured defaults", "1", 30, 6000, 20, 7},
        {"after it the cycled state lasts", nullptr, 30, 6000, 20, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEnv("ZEK_SIM_POWER_CYCLE", c.power_cycle);
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), c.phase1);
        EXPECT_EQ(fnQRT_GetWorkingFrequency(1), c.frequency1);
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), c.phase2);
        EXPECT_EQ(fnQRT_GetPhaseAngle(3), c.phase3);
        g_FakeNow += 1000;
    }
    EXPECT_EQ(SimFindDevice(2)->stored.run, SimRun::kNone);  // a device powers on idle
}

TEST_F(PersistenceTest, ARampGoesOnInLaterRuns) {
    fnQRT_SetRampEnd(1, 90);
    fnQRT_SetPhaseAngleStep(1, 10);
    fnQRT_SetDwellTime(1, 100);
    fnQRT_SetRampMode(1, false);
    fnQRT_StartRamp(1, true);
    struct Reading {
        int64_t advance;
        int32_t phase;
    };
    const std::vector<Reading> readings = {{0, 0}, {350, 30}, {400, 70}, {10000, 90}};
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.phase);
        g_FakeNow += r.advance;
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), r.phase);
    }
}

TEST_F(PersistenceTest, ADamagedFileIsSetAsideWithOneLineAndTheDevicesStartAfresh) {
    fnQRT_SetPhaseAngle(1, 45);
    SimReset();
    const std::string good = ReadFile(StatePath());
    ASSERT_NE(good.find("phase = 45"), std::string::npos);
    struct Case {
        std::string bytes;
        std::string problem;  // after "ZEK simulator: <path>"
    };
    const std::vector<Case> cases = {
        {good.substr(0, good.find("step =")), ":9: no end line, the file is cut short"},
        {"\x7f"
         "ELF\x02\x01\x01",
         ":1: not a state file of this version: first line "
         "'\\x7fELF\\x02\\x01\\x01'"},
        {"ostrel-sim-state 0\n",
         ":1: not a state file of this version: first line "
         "'ostrel-sim-state 0'"},
        {"", ": empty"},
        {std::string(kSimStateMaxBytes + 1, '\n'), ": larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        WriteFile(StatePath(), c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        const int32_t phase = fnQRT_GetPhaseAngle(1);
        const int32_t set = fnQRT_SetPhaseAngle(2, 50);  // writes a good file afresh
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(phase, 0);
        EXPECT_EQ(set, 0);
        EXPECT_EQ(err, "ZEK simulator: " + StatePath() + c.problem + "; set aside as " +
                           StatePath() + ".damaged\n");
        EXPECT_TRUE(ReadFile(StatePath() + ".damaged") == c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 50);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(PersistenceTest, AFileThatCannotBeUsedLeavesTheSettingsInMemory) {
    // A path below a regular file can be neither created nor read.
    const std::string blocker = TempPath("blocker");
    WriteFile(blocker, "not a directory");
    struct Case {
        std::string path;
        std::string message;  // the POSIX one
    };
    const std::vector<Case> cases = {
        {blocker + "/sub/state",
         blocker + "/sub: cannot create directory: " + std::strerror(ENOTDIR)},
        {blocker + "/state", blocker + "/state.lock: cannot open lock: " + std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetEnv("ZEK_SIM_STATE", c.path.c_str());
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
        const std::string err = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
        EXPECT_EQ(err.rfind("ZEK simulator: " + blocker, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line, at the first call only
        EXPECT_NE(err.find("; settings are not kept\n"), std::string::npos) << err;
#else
        EXPECT_EQ(err, "ZEK simulator: " + c.message + "; settings are not kept\n");
#endif
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
        ::testing::internal::GetCapturedStderr();
    }
}

#ifndef _WIN32
// HOME and XDG_STATE_HOME as they were, whatever a test does to them.
class DefaultPathTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        for (size_t i = 0; i < 2; ++i) {
            const char* value = std::getenv(kNames[i]);
            had_[i] = value != nullptr;
            saved_[i] = had_[i] ? value : "";
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < 2; ++i) {
            SetEnv(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
        }
        SimTest::TearDown();
    }

  private:
    static constexpr const char* kNames[2] = {"HOME", "XDG_STATE_HOME"};
    bool had_[2] = {};
    std::string saved_[2];
};

TEST_F(DefaultPathTest, WithoutZekSimStateTheUsersStateDirectoryIsUsed) {
    const std::string base = TempPath("home");
    const std::string xdg = base + "/xdg";
    const std::string home = base + "/home";
    struct Case {
        const char* xdg;  // XDG_STATE_HOME; null for unset
        const char* home;
        std::string file;  // "" when there is none
    };
    const std::vector<Case> cases = {
        {xdg.c_str(), home.c_str(), xdg + "/ostrel-sim/state"},
        {nullptr, home.c_str(), home + "/.local/state/ostrel-sim/state"},
        {"relative/dir", home.c_str(), home + "/.local/state/ostrel-sim/state"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetEnv("ZEK_SIM_STATE", nullptr);
        SetEnv("XDG_STATE_HOME", c.xdg);
        SetEnv("HOME", c.home);
        SimReset();
        ::testing::internal::CaptureStderr();
        fnQRT_SetPhaseAngle(1, 45);
        SimChangeFlush();  // the run ends
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.file.empty()) {
            EXPECT_EQ(err,
                      "ZEK simulator: no state file: neither ZEK_SIM_STATE nor HOME is set; "
                      "settings are not kept\n");
        } else {
            EXPECT_EQ(err, "");
            EXPECT_NE(ReadFile(c.file).find("phase = 45"), std::string::npos);
        }
    }
}
#endif

}  // namespace
