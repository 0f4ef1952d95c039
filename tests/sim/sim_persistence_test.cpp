// The state file through the calls: settings last from run to run, every call sees what
// another program has just set, each change is in the file when its call returns, save and
// power cycle, a damaged file, and files and links the simulator must not touch.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "sim_device.h"
#include "sim_file.h"
#include "sim_state_text.h"
#include "sim_store.h"
#include "sim_test_support.h"
#include "sim_text.h"
#include "sim_wait.h"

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

// Another program's change: its own file renamed over the state file, as the library does.
void WriteAsAnotherProgram(const std::string& state, const std::vector<SimRecord>& records) {
    const std::string temporary = state + ".other";
    WriteFile(temporary, SimFormatState(records));
    std::filesystem::rename(temporary, state);
}

SimRecord RecordWithPhase(int k, int32_t phase) {
    SimRecord r{10000 + k, SimStored{}};
    r.stored.settings = SimDefaultDevice(k).defaults;
    r.stored.settings.phase = phase;
    return r;
}

TEST_F(PersistenceTest, EverySettingLastsIntoTheNextRunForItsDeviceOnly) {
    ChangeEverySetting();
    SimReset();  // the next run
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
    const SimSettings s = SimStoredOf(*SimFindDevice(1)).settings;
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
TEST_F(PersistenceTest, EachChangeIsWrittenAtOnceAndOnlyAChangeWrites) {
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
    fnQRT_InitDevice(1);
    fnQRT_CloseDevice(1);
    EXPECT_FALSE(FileExists(StatePath()));  // a run without a Set writes nothing
    fnQRT_SetPhaseAngle(1, 45);
    ASSERT_NE(ReadFile(StatePath()).find("phase = 45"), std::string::npos);  // at once

    std::string marked = ReadFile(StatePath());
    marked.insert(marked.find('\n') + 1, "# marked\n");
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
        EXPECT_EQ(ReadFile(StatePath()) == marked, !c.writes);
    }
}

// One run, and another program changing the file between its calls: every call sees the
// file as it is, and a change keeps what the other program set.
TEST_F(PersistenceTest, EveryCallSeesWhatAnotherProgramHasJustSet) {
    struct Case {
        const char* what;
        std::vector<SimRecord> other;  // what the other program leaves in the file
        int32_t (*mine)();             // this run's change, after the other's
        std::vector<int32_t> want;     // phases of devices 1 and 2, and frequency of device 1
    };
    SimRecord both = RecordWithPhase(1, 77);
    both.stored.settings.frequency = 7000;
    const std::vector<Case> cases = {
        {"a phase set on the device read", {RecordWithPhase(1, 77)}, nullptr, {77, 45, 24500}},
        {"a change after it keeps it",
         {RecordWithPhase(1, 77)},
         [] { return fnQRT_SetWorkingFrequency(1, 6000); },
         {77, 45, 6000}},
        {"a change of another device keeps it",
         {RecordWithPhase(2, 99), both},
         [] { return fnQRT_SetPhaseAngle(1, 33); },
         {33, 99, 7000}},
        {"the file deleted: the devices as configured", {}, nullptr, {0, 45, 24500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(StatePath().c_str());
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);  // read before the other program runs
        if (c.other.empty()) {
            fnQRT_SetPhaseAngle(1, 5);
            EXPECT_EQ(fnQRT_GetPhaseAngle(1), 5);
            std::remove(StatePath().c_str());
        } else {
            WriteAsAnotherProgram(StatePath(), c.other);
        }
        if (c.mine != nullptr) {
            EXPECT_EQ(c.mine(), 0);
        }
        const std::vector<int32_t> got = {fnQRT_GetPhaseAngle(1), fnQRT_GetPhaseAngle(2),
                                          fnQRT_GetWorkingFrequency(1)};
        EXPECT_EQ(got, c.want);
        SimReset();  // and a later run sees the same
        const std::vector<int32_t> later = {fnQRT_GetPhaseAngle(1), fnQRT_GetPhaseAngle(2),
                                            fnQRT_GetWorkingFrequency(1)};
        EXPECT_EQ(later, c.want);
    }
}

// A lock another program holds: a run that changes nothing never waits; a change waits a
// few seconds, then says once that it is not kept, and the call answers as the device would.
TEST_F(PersistenceTest, AHeldLockDelaysOnlyAChangeAndOnlyForAWhile) {
    fnQRT_SetPhaseAngle(1, 10);
    SimReset();
    SimHandle held = kSimNoHandle;
    std::string why;
    ASSERT_EQ(SimOpenFile(StatePath() + ".lock", SimOpenFor::kLock, &held, &why), SimGot::kOk)
        << why;
    ASSERT_EQ(SimTryLock(held, &why), SimGot::kOk) << why;
    struct Case {
        const char* what;
        int32_t (*call)();
        int32_t result;
        std::string err;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"reading", [] { return fnQRT_GetPhaseAngle(1); }, 10, "", false},
        {"the same value again", [] { return fnQRT_SetPhaseAngle(1, 10); }, 0, "", false},
        {"a change", [] { return fnQRT_SetPhaseAngle(1, 20); }, 0,
         "ZEK simulator: " + StatePath() + ".lock: locked by another program for 3 s; " +
             "settings are not kept\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimReset();
        UseFakeWaitClock();  // how long the run waits, exactly
        ::testing::internal::CaptureStderr();
        const int32_t result = c.call();
        const int64_t waited = g_FakeWaitNs;
        EXPECT_EQ(result, c.result);
        if (c.waits) {
            // The rest of the run neither waits again nor says it again.
            EXPECT_EQ(fnQRT_SetPhaseAngle(1, 30), 0);
            EXPECT_EQ(g_FakeWaitNs, waited);
            EXPECT_EQ(fnQRT_GetPhaseAngle(1), 30);  // kept in memory for the rest of the run
            EXPECT_EQ(waited, int64_t{kSimWaitMs} * 1000000);  // the budget, all of it
        } else {
            EXPECT_EQ(waited, 0);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_NE(ReadFile(StatePath()).find("phase = 10"), std::string::npos);
    }
    SimCloseFile(held);
}

#ifndef _WIN32

std::vector<SimRecord> ReadRecords(const std::string& state) {
    std::vector<SimRecord> records;
    std::string error;
    EXPECT_TRUE(SimParseState(ReadFile(state), state, {}, &records, &error)) << error;
    return records;
}

// A program killed right after a call returned has its change in the file.
TEST_F(PersistenceTest, AChangeIsInTheFileWhenItsCallReturns) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        SimReset();
        fnQRT_SetPhaseAngle(2, 99);
        std::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 99);
}

// A monitor reading in one process shows at once a phase another process has just set.
TEST_F(PersistenceTest, AMonitorSeesAPhaseSetByAnotherProcess) {
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        SimReset();
        _exit(fnQRT_SetPhaseAngle(1, 123) == 0 ? 0 : 1);
    }
    ASSERT_TRUE(ExitedCleanly(pid));
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 123);  // no reset: the same run
}

// Processes at once, each setting a device again and again: every last value is kept, on
// many devices and on one.
TEST_F(PersistenceTest, ProcessesAtTheSameTimeLoseNoChange) {
    constexpr int kProcesses = 6;
    constexpr int kSets = 40;
    UseDevicesForProcesses(kProcesses);
    struct Case {
        const char* what;
        bool one_device;  // process k sets profile element k of device 1; else k's phase
    };
    for (const Case& c : {Case{"many devices", false}, Case{"one device", true}}) {
        SCOPED_TRACE(c.what);
        std::remove(StatePath().c_str());
        std::vector<pid_t> children;
        for (int k = 1; k <= kProcesses; ++k) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0) << std::strerror(errno);
            if (pid == 0) {
                int failures = 0;
                for (int i = 0; i < kSets; ++i) {
                    SimReset();  // each set is a run of its own, as a script's would be
                    failures += (c.one_device ? fnQRT_SetProfileElement(1, k, k * 10 + i)
                                              : fnQRT_SetPhaseAngle(k, k * 10 + i)) != 0;
                    failures += c.one_device && fnQRT_SetProfileElement(1, k + 10, i) != 0;
                }
                _exit(failures == 0 ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            EXPECT_TRUE(ExitedCleanly(pid));
        }
        SimReset();
        fnQRT_GetNumDevices();  // the first call reads the configuration
        const SimSettings s = SimStoredOf(*SimFindDevice(1)).settings;
        for (int k = 1; k <= kProcesses; ++k) {
            SCOPED_TRACE(k);
            if (c.one_device) {
                EXPECT_EQ(s.profile[k], k * 10 + kSets - 1);
                EXPECT_EQ(s.profile[k + 10], kSets - 1);
            } else {
                EXPECT_EQ(fnQRT_GetPhaseAngle(k), k * 10 + kSets - 1);
            }
        }
    }
}

// Killed at random moments while it changes one setting after another, a program leaves a
// state file that reads whole, never a damaged one.
TEST_F(PersistenceTest, AProgramKilledAtAnyPointLeavesAWholeFile) {
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            SimReset();
            for (int i = 0;; ++i) {
                fnQRT_SetProfileElement(static_cast<DeviceId>(1 + i % 2), i % kSimProfileSize, i);
            }
        }
        usleep(static_cast<useconds_t>(random() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (FileExists(StatePath())) {
            ReadRecords(StatePath());
        }
        EXPECT_FALSE(FileExists(StatePath() + ".damaged"));
    }
    ::testing::internal::CaptureStderr();
    SimReset();
    fnQRT_GetPhaseAngle(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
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
    EXPECT_EQ(SimStoredOf(*SimFindDevice(2)).run, SimRun::kNone);  // a device powers on idle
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

// A file that starts as a state file but is damaged further on is the simulator's own: the
// first change sets it aside, and the devices start afresh. A run that only reads says so
// once and writes nothing.
TEST_F(PersistenceTest, ADamagedStateFileIsSetAsideByAChangeWithOneLine) {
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
        {"ostrel-sim-state 0\n",
         ":1: not a state file of this version: first line 'ostrel-sim-state 0'"},
        {"", ": empty"},
        {"ostrel-sim-state 1\n" + std::string(kSimStateMaxBytes, '\n'),
         ": larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        std::remove((StatePath() + ".damaged").c_str());
        std::remove((StatePath() + ".damaged.2").c_str());
        WriteFile(StatePath(), c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 45);
        EXPECT_EQ(fnQRT_SetPhaseAngle(2, 45), 0);  // the same again: no change
        const std::string said = "ZEK simulator: " + StatePath() + c.problem;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  said + "; set aside at the next change\n");
        EXPECT_TRUE(ReadFile(StatePath()) == c.bytes);
        EXPECT_FALSE(FileExists(StatePath() + ".damaged"));

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(2, 49), 0);  // in the same run: set aside, said briefly
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ZEK simulator: " + StatePath() + ": set aside as " + StatePath() + ".damaged\n");
        EXPECT_TRUE(ReadFile(StatePath() + ".damaged") == c.bytes);

        WriteFile(StatePath() + ".damaged", "the first\n");  // to tell it from the second
        WriteFile(StatePath(), c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        const int32_t set = fnQRT_SetPhaseAngle(2, 50);  // a change first: one line
        // The second one set aside takes a name of its own: the first stays as it was.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  said + "; set aside as " + StatePath() + ".damaged.2\n");
        EXPECT_EQ(set, 0);
        EXPECT_EQ(ReadFile(StatePath() + ".damaged"), "the first\n");
        EXPECT_TRUE(ReadFile(StatePath() + ".damaged.2") == c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 50);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// Something at <state>.damaged that is not a damaged file of the simulator's, a folder here, is
// passed over: the damaged file takes the next name, and the folder stays as it is.
TEST_F(PersistenceTest, ADamagedFileIsSetAsideUnderANameNothingHolds) {
    const std::string damaged = "ostrel-sim-state 0\n";
    WriteFile(StatePath(), damaged);
    std::filesystem::create_directory(StatePath() + ".damaged");
    WriteFile(StatePath() + ".damaged/kept", "the user's\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEK simulator: " + StatePath() +
                  ":1: not a state file of this version: first line 'ostrel-sim-state 0'; set "
                  "aside as " +
                  StatePath() + ".damaged.2\n");
    EXPECT_EQ(ReadFile(StatePath() + ".damaged.2"), damaged);
    EXPECT_EQ(ReadFile(StatePath() + ".damaged/kept"), "the user's\n");
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
}

// A change that would make the file larger than a reader takes is not written: one line says
// so, and the run keeps its settings in memory.
TEST_F(PersistenceTest, AChangeThatWouldPassTheSizeLimitIsNotWritten) {
    // Records of devices of other programs, each as long as device 1's will be, as many as fit.
    const size_t start = SimFormatState({}).size();
    const size_t record = SimFormatState({RecordWithPhase(1, 45)}).size() - start;
    std::vector<SimRecord> others;
    for (size_t n = 0; start + (n + 1) * record <= kSimStateMaxBytes; ++n) {
        others.push_back(RecordWithPhase(1, 45));
        others.back().serial = static_cast<int32_t>(20000 + n);
    }
    const std::string full = SimFormatState(others);
    ASSERT_LE(full.size(), kSimStateMaxBytes);
    ASSERT_GT(full.size() + record, kSimStateMaxBytes);
    WriteFile(StatePath(), full);
    SimReset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEK simulator: " + StatePath() +
                  ": would grow beyond 16777216 bytes; settings are not kept\n");
    EXPECT_TRUE(ReadFile(StatePath()) == full);
    EXPECT_FALSE(FileExists(StatePath() + ".tmp"));
}

// What the run does with a path it must not touch: it says why in one line and goes on with
// the configured values, changing what it is asked in memory, renaming and writing nothing.
void ExpectUntouchedAndInMemory(const std::string& state, const std::string& err,
                                const char* power_cycle) {
    SetEnv("ZEK_SIM_STATE", state.c_str());
    SetEnv("ZEK_SIM_POWER_CYCLE", power_cycle);
    SimReset();
    ::testing::internal::CaptureStderr();
    const int32_t before = fnQRT_GetPhaseAngle(1);
    const int32_t set = fnQRT_SetPhaseAngle(1, 45);
    const int32_t after = fnQRT_GetPhaseAngle(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ZEK simulator: " + err + "\n");
    EXPECT_EQ(before, 0);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(after, 45);
    EXPECT_FALSE(FileExists(state + ".damaged"));
    EXPECT_FALSE(FileExists(state + ".lock"));
}

TEST_F(PersistenceTest, AnythingButAStateFileAtThePathIsLeftAlone) {
    const std::string dir = TempPath("hostile");
    std::filesystem::create_directories(dir);
    const std::string foreign = dir + "/hosts";
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
    WriteFile(foreign, hosts);
    const std::string elf = dir + "/program";
    WriteFile(elf,
              "\x7f"
              "ELF\x02\x01\x01");
    struct Case {
        std::string path;
        std::string err;
    };
    std::vector<Case> cases = {
        {foreign, foreign +
                      ": not a state file, its first line is '127.0.0.1 localhost'; settings are "
                      "not kept"},
        {elf, elf + ": not a state file, its first line is '\\x7fELF\\x02\\x01\\x01'; settings "
                    "are not kept"},
    };
#ifdef _WIN32
    cases.push_back({"NUL", "NUL: not a regular file but a device; settings are not kept"});
    cases.push_back({dir, dir + ": not a regular file but a directory; settings are not kept"});
#else
    const std::string link = dir + "/link-to-hosts";
    std::filesystem::create_symlink(foreign, link);
    cases.push_back({link, link + ": not a state file, its first line is '127.0.0.1 localhost'; "
                                  "settings are not kept"});
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    cases.push_back({fifo, fifo + ": not a regular file but a FIFO; settings are not kept"});
    cases.push_back({dir, dir + ": not a regular file but a directory; settings are not kept"});
    const std::string socket_path = dir + "/socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && socket_path.size() < sizeof address.sun_path &&
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        cases.push_back({socket_path,
                         socket_path + ": not a regular file but a socket; settings are not kept"});
    }
    cases.push_back({"/dev/null",
                     "/dev/null: not a regular file but a character device; settings are not "
                     "kept"});
    // A device node of its own, where the machine lets this user make one (root outside a
    // container that forbids it): the null device again.
    const std::string node = dir + "/node";
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        cases.push_back(
            {node, node + ": not a regular file but a character device; settings are not kept"});
    } else {
        std::printf("[  NOTE    ] mknod not allowed here (%s): no device node case\n",
                    std::strerror(errno));
    }
#endif
    for (const Case& c : cases) {
        for (const char* power_cycle : {static_cast<const char*>(nullptr), "1"}) {
            SCOPED_TRACE(c.path + (power_cycle != nullptr ? ", power cycle" : ""));
            ExpectUntouchedAndInMemory(c.path, c.err, power_cycle);
        }
    }
    EXPECT_EQ(ReadFile(foreign), hosts);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    struct stat null_stat;
    ASSERT_EQ(stat("/dev/null", &null_stat), 0);
    EXPECT_TRUE(S_ISCHR(null_stat.st_mode));
    if (fd >= 0) {
        close(fd);
    }
#endif
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(PersistenceTest, AFileThatCannotBeUsedLeavesTheSettingsInMemory) {
    // A path below a regular file can be neither created nor read.
    const std::string blocker = TempPath("blocker");
    WriteFile(blocker, "not a directory");
    const std::string locked_out = TempPath("lock-folder");
    std::filesystem::create_directories(locked_out + "/state.lock");
    const std::string folder = TempPath("folder");
    struct Case {
        std::string path;
        std::string message;  // POSIX
        std::string windows;  // where it differs: the file where a folder should be is named
    };
#ifdef _WIN32
    const std::string in_file = blocker + ": cannot create directory: " + WindowsError(183);
#else
    const std::string in_file;
#endif
    const std::vector<Case> cases = {
        {blocker + "/sub/state",
         blocker + "/sub: cannot create directory: " + std::strerror(ENOTDIR), in_file},
        {blocker + "/state", blocker + "/state.lock: cannot open lock: " + std::strerror(ENOTDIR),
         in_file},
        {locked_out + "/state", locked_out + "/state.lock: not a regular file but a directory", ""},
        {folder + "/", folder + "/: names a folder, not a state file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetEnv("ZEK_SIM_STATE", c.path.c_str());
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 46), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
        const std::string& message = c.windows.empty() ? c.message : c.windows;
#else
        const std::string& message = c.message;
#endif
        EXPECT_EQ(err, "ZEK simulator: " + message + "; settings are not kept\n");
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(FileExists(folder));
    std::error_code ignored;
    std::filesystem::remove_all(locked_out, ignored);
}

// A run that saw a damaged file and then finds a good one in its place, put there by another
// program, takes the good one: no complaint again, nothing set aside.
TEST_F(PersistenceTest, ADamagedFileReplacedByAGoodOneIsTaken) {
    WriteFile(StatePath(), "ostrel-sim-state 1\n[device 10001]\nphase = 9\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");  // damaged: said once
    WriteAsAnotherProgram(StatePath(), {RecordWithPhase(1, 77)});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 77);
    EXPECT_EQ(fnQRT_SetPhaseAngle(2, 50), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(FileExists(StatePath() + ".damaged"));
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 77);
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 50);
}

// A later version is read again whole, whichever of its records changed: a damaged or doubled
// record is said as the reader says it, and no record of the version before is kept.
TEST_F(PersistenceTest, AVersionIsReadAgainWhereItsRecordsChanged) {
    const std::string first = SimFormatState({RecordWithPhase(1, 11), RecordWithPhase(2, 22)});
    const std::string second = SimFormatState({RecordWithPhase(1, 11), RecordWithPhase(2, 44)});
    const std::string two = SimFormatState({RecordWithPhase(2, 44)});
    const auto edited = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.rfind(from), from.size(), to);
    };
    const std::string record =
        two.substr(two.find("\n[device"), two.find("\nend") - two.find("\n[device"));
    struct Case {
        const char* what;
        std::string text;           // what another program leaves in the file
        std::vector<int32_t> want;  // the phases of devices 1 and 2
    };
    const std::vector<Case> cases = {
        {"one record changed", second, {11, 44}},
        {"a record added", SimFormatState({RecordWithPhase(2, 44)}), {0, 44}},
        {"a changed record damaged", edited(second, "phase = 44", "phase = x"), {0, 45}},
        {"a record given twice", edited(second, "\nend", record + "\nend"), {0, 45}},
        {"a record out of order",
         edited(SimFormatState({RecordWithPhase(1, 11)}), "\n[device 10001]",
                record + "\n[device 10001]"),
         {11, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(StatePath(), first);
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 11);  // both records read and kept
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 22);
        WriteFile(StatePath() + ".other", c.text);
        std::filesystem::rename(StatePath() + ".other", StatePath());
        std::vector<SimRecord> whole;
        std::string error;
        const bool good = SimParseState(c.text, StatePath(), {}, &whole, &error);
        ::testing::internal::CaptureStderr();
        const std::vector<int32_t> got = {fnQRT_GetPhaseAngle(1), fnQRT_GetPhaseAngle(2)};
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  good ? "" : "ZEK simulator: " + error + "; set aside at the next change\n");
    }
}

#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

// New files and folders are the user's alone; a file the user gave a mode keeps it.
TEST_F(PersistenceTest, NewFilesAreForTheUserAloneAndAModeGivenIsKept) {
    const std::string dir = TempPath("modes");
    const std::string state = dir + "/sub/state";
    SetEnv("ZEK_SIM_STATE", state.c_str());
    SimReset();
    fnQRT_SetPhaseAngle(1, 45);
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(dir + "/sub"), 0700u);
    EXPECT_EQ(ModeOf(state), 0600u);
    EXPECT_EQ(ModeOf(state + ".lock"), 0600u);
    for (mode_t mode : {0600u, 0640u, 0444u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(state.c_str(), mode), 0);
        fnQRT_SetPhaseAngle(1, static_cast<int32_t>(mode % 360));
        EXPECT_EQ(ModeOf(state), mode);
        EXPECT_NE(ReadFile(state).find("phase = " + std::to_string(mode % 360)), std::string::npos);
    }
    // A group the user may give the file (root: any; else another of the user's groups).
    gid_t group = 65534;
    if (geteuid() != 0) {
        gid_t groups[64];
        const int n = getgroups(64, groups);
        group = getegid();
        for (int i = 0; i < n; ++i) {
            group = groups[i] != getegid() ? groups[i] : group;
        }
    }
    if (group == getegid()) {
        std::printf("[  NOTE    ] no other group of the user's: no group to keep\n");
    } else {
        ASSERT_EQ(chown(state.c_str(), static_cast<uid_t>(-1), group), 0) << std::strerror(errno);
        fnQRT_SetPhaseAngle(1, 99);
        struct stat s;
        ASSERT_EQ(stat(state.c_str(), &s), 0);
        EXPECT_EQ(s.st_gid, group);
        EXPECT_NE(ReadFile(state).find("phase = 99"), std::string::npos);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Folders missing down to the state file are created, 256 levels of them.
TEST_F(PersistenceTest, MissingFoldersAreCreated256LevelsDeep) {
    const std::string top = TempPath("deep");
    std::string state = top;
    for (int level = 1; level < 256; ++level) {
        state += "/d";
    }
    state += "/state";
    SetEnv("ZEK_SIM_STATE", state.c_str());
    SimReset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(ReadFile(state).find("phase = 45"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
}

// A link at the state path leads to the file it names, which is updated in its own folder;
// links planted at the names the simulator creates are never followed.
TEST_F(PersistenceTest, LinksAreFollowedOnlyAtTheStatePathItself) {
    const std::string dir = TempPath("links");
    std::filesystem::create_directories(dir + "/real");
    const std::string victim = dir + "/victim";
    WriteFile(victim, "precious\n");
    const std::string real = dir + "/real/state";
    const std::string link = dir + "/state";
    std::filesystem::create_symlink("real/state", link);  // relative, and dangling at first
    SetEnv("ZEK_SIM_STATE", link.c_str());
    SimReset();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadFile(real).find("phase = 45"), std::string::npos);
    EXPECT_TRUE(FileExists(real + ".lock"));
    EXPECT_FALSE(FileExists(link + ".lock"));

    // A link at the new file's name is removed, not written through.
    std::filesystem::create_symlink(victim, real + ".tmp");
    SimReset();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 46), 0);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_NE(ReadFile(real).find("phase = 46"), std::string::npos);
    EXPECT_FALSE(FileExists(real + ".tmp"));

    // A link at the lock's name, to a file or to none: no change is made through it.
    const std::string missing = dir + "/missing";
    int32_t phase = 47;
    for (const std::string& to : {missing, victim}) {
        SCOPED_TRACE(to);
        std::remove((real + ".lock").c_str());
        std::filesystem::create_symlink(to, real + ".lock");
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, phase), 0);
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), phase);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ZEK simulator: " + real + ".lock: cannot open lock: " + std::strerror(ELOOP) +
                      "; settings are not kept\n");
        ++phase;
    }
    EXPECT_FALSE(FileExists(missing));
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_NE(ReadFile(real).find("phase = 46"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
#endif

#ifndef _WIN32
// In a sticky, world-writable folder (as /tmp is) a link is followed only when it is the user's
// or the folder owner's, as the kernel's protection for such folders has it, whatever the
// system is set to: another user's link there neither leads a change into a file of the user's
// nor makes it create folders. Only root can make a link another user owns.
TEST_F(PersistenceTest, ALinkOfAnotherUserInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a link another user owns";
    }
    const std::string sticky = TempPath("sticky");
    const std::string mine = TempPath("mine");
    MakeStickyFolder(sticky, mine);
    const std::string target = mine + "/state";
    fnQRT_SetPhaseAngle(1, 5);  // a state file of the user's, at its own path
    WriteFile(target, ReadFile(StatePath()));
    const std::string link = sticky + "/state";
    for (const StickyLink& c : StickyLinks(target, mine + "/new/state")) {
        SCOPED_TRACE(c.what);
        PlantStickyLink(c, link, sticky);
        SetEnv("ZEK_SIM_STATE", link.c_str());
        SimReset();
        const std::string before = ReadFile(target);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.followed) {
            EXPECT_EQ(err, "");
            EXPECT_NE(ReadFile(target).find("phase = 45"), std::string::npos);
        } else {
            EXPECT_EQ(err, "ZEK simulator: " + link +
                               ": a link of another user in a sticky folder, not followed; "
                               "settings are not kept\n");
            EXPECT_EQ(ReadFile(target), before);
            EXPECT_FALSE(FileExists(mine + "/new"));
            EXPECT_FALSE(FileExists(target + ".lock"));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::remove((target + ".lock").c_str());
        WriteFile(target, before);
    }
    std::error_code ignored;
    std::filesystem::remove_all(sticky, ignored);
    std::filesystem::remove_all(mine, ignored);
}
#endif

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
        {"relative", home.c_str(), home + "/.local/state/ostrel-sim/state"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);  // no row passes on the file of the one before
        SetEnv("ZEK_SIM_STATE", nullptr);
        SetEnv("XDG_STATE_HOME", c.xdg);
        SetEnv("HOME", c.home);
        SimReset();
        ::testing::internal::CaptureStderr();
        fnQRT_SetPhaseAngle(1, 45);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.file.empty()) {
            EXPECT_EQ(err,
                      "ZEK simulator: no state file: neither ZEK_SIM_STATE nor HOME is set; "
                      "settings are not kept\n");
        } else {
            EXPECT_EQ(err, "");
            EXPECT_NE(ReadFile(c.file).find("phase = 45"), std::string::npos);
        }
        EXPECT_FALSE(FileExists("relative"));  // a relative XDG_STATE_HOME is ignored
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}
#endif

}  // namespace
