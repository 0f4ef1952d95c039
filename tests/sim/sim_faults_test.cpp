// Faults a user meets around the simulator's files: runs killed before renaming their new file (in
// a container every run is process 1), a power cycle while another program holds the lock, FIFOs as
// configuration or trace, a state file saved by an editor or by an older version, coarse file
// times, paths holding odd bytes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#else
#include <stdlib.h>
#endif

#include "sim_device.h"
#include "sim_file.h"
#include "sim_state_text.h"
#include "sim_test_support.h"
#include "sim_text.h"
#include "sim_wait.h"

namespace {

using FaultTest = SimTest;
namespace fs = std::filesystem;

#ifndef _WIN32  // the FIFO tests below, whose peers are other processes
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
#endif

// How many descriptors the process has open (Linux), so a test sees one left open; 0 elsewhere.
size_t OpenDescriptors() {
    size_t n = 0;
#ifdef __linux__
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
        n += !e.path().empty();
    }
#endif
    return n;
}

// A device that was saved and is now as it powers on: a power cycle changes nothing.
std::string PoweredOnState() {
    SimRecord r{10001, SimStored{}};
    r.stored.settings = SimDefaultDevice(1).defaults;
    r.stored.settings.phase = 12;
    r.stored.has_flash = true;
    r.stored.flash = r.stored.settings;
    return SimFormatState({r});
}

// A power cycle that changes nothing, with the lock held elsewhere: no wait, no line, and
// where there is no state file, nothing created.
TEST_F(FaultTest, APowerCycleThatChangesNothingTakesNoLockAndCreatesNothing) {
    WriteFile(StatePath(), PoweredOnState());
    SimHandle held = kSimNoHandle;
    std::string why;
    ASSERT_EQ(SimOpenFile(StatePath() + ".lock", SimOpenFor::kLock, &held, &why), SimGot::kOk)
        << why;
    ASSERT_EQ(SimTryLock(held, &why), SimGot::kOk) << why;
    const std::string nowhere = TempPath("nowhere") + "/sub/state";
    for (const std::string& state : {StatePath(), nowhere}) {
        SCOPED_TRACE(state);
        SetEnv("ZEK_SIM_STATE", state.c_str());
        SetEnv("ZEK_SIM_POWER_CYCLE", "1");
        SimReset();
        UseFakeWaitClock();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), state == nowhere ? 0 : 12);
        EXPECT_EQ(g_FakeWaitNs, 0);  // no pause: the lock held was never waited for
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    SimCloseFile(held);
    EXPECT_EQ(ReadFile(StatePath()), PoweredOnState());
    EXPECT_FALSE(FileExists(fs::path(nowhere).parent_path().parent_path().string()));
}

// A state file lacking a key (written before the setting existed) keeps its other settings,
// and the key is the device's configured power-on one; a byte-order mark before the version
// line, as an editor on Windows saves it, is skipped. Neither file is set aside.
TEST_F(FaultTest, AFileLackingAKeyOrStartingWithAByteOrderMarkIsUsed) {
    const std::string config = TempPath("cfg");
    WriteFile(config, "[device 2]\nstep_two = 7\n");
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    SimRecord r{10002, SimStored{}};
    r.stored.settings = SimDefaultDevice(2).defaults;
    r.stored.settings.phase = 77;
    const std::string text = SimFormatState({r});
    const size_t at = text.find("step_two = ");
    struct Case {
        const char* what;
        std::string bytes;
        int32_t step_two;
    };
    const std::vector<Case> cases = {
        {"no step_two", text.substr(0, at) + text.substr(text.find('\n', at) + 1), 7},
        {"a byte-order mark", "\xEF\xBB\xBF" + text, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(StatePath(), c.bytes);
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 77);
        EXPECT_EQ(fnQRT_GetPhaseAngleStepTwo(2), c.step_two);
        EXPECT_EQ(fnQRT_SetPhaseAngle(2, 78), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(FileExists(StatePath() + ".damaged"));
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), 78);
    }
}

// Each new version of the file gets a time later than the last one's, whatever the clock and
// the file system's resolution say, so that a reader never takes it for the version before:
// the time as readers see it.
TEST_F(FaultTest, EachVersionIsTimedAfterTheLastOne) {
    fnQRT_SetPhaseAngle(1, 1);
    fs::last_write_time(StatePath(), fs::last_write_time(StatePath()) + std::chrono::hours(1));
    const auto seen = [&] {
        SimFileInfo info{};
        std::string why;
        EXPECT_EQ(SimStat(StatePath(), false, &info, &why), SimGot::kOk) << why;
        return info.id;
    };
    for (int32_t phase = 2; phase < 5; ++phase) {
        SCOPED_TRACE(phase);
        const SimFileId before = seen();
        SimReset();  // a run of its own
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, phase), 0);
        const SimFileId after = seen();
        EXPECT_EQ(after.size, before.size);  // the same size
        EXPECT_GT(after.time_ns, before.time_ns);
    }
}

// A run killed while it wrote its new file leaves <state>.tmp, a name only the lock holder
// writes: the next change removes it, whatever it holds (a link there is removed, never
// followed), and leaves every other name alone, such as those older versions gave their new
// files. Nothing accumulates, and a run that is always process 1 finds its name all the same.
TEST_F(FaultTest, ALeftoverTemporaryIsRemovedAndNoOtherNameTouched) {
    fnQRT_SetPhaseAngle(1, 5);
    const std::string victim = TempPath("victim");
    WriteFile(victim, "precious\n");
    const std::string temporary = StatePath() + ".tmp";
    const std::vector<std::string> users = {"state.tmp.7.", "state.tmp.1.2", "state.tmp.other",
                                            "state.tmpx"};
    for (const std::string& name : users) {
        WriteFile(fs::path(StatePath()).parent_path().string() + "/" + name, "the user's");
    }
    const auto names = [&] {
        std::vector<std::string> left;
        for (const fs::directory_entry& e :
             fs::directory_iterator(fs::path(StatePath()).parent_path())) {
            left.push_back(e.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        return left;
    };
    const std::vector<std::string> want = names();  // as the file system keeps them
    struct Case {
        const char* what;
        void (*leave)(const std::string& temporary, const std::string& victim);
    };
    const std::vector<Case> cases = {
        {"half a file",
         [](const std::string& t, const std::string&) {
             WriteFile(t, "ostrel-sim-state 1\n[device 10001]\nphase = 9");
         }},
        {"a longer file than the new one",
         [](const std::string& t, const std::string&) { WriteFile(t, std::string(100000, '#')); }},
        {"an empty file", [](const std::string& t, const std::string&) { WriteFile(t, ""); }},
        {"a link", [](const std::string& t, const std::string& v) { fs::create_symlink(v, t); }},
    };
    int32_t phase = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (std::string(c.what) == "a link") {
            continue;  // making one needs a privilege
        }
#endif
        c.leave(temporary, victim);
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, ++phase), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), phase);
        EXPECT_EQ(names(), want);
        EXPECT_EQ(ReadFile(victim), "precious\n");
    }
}

#ifndef _WIN32
// Runs fn in a child that may take `seconds` at most, as a hang must fail the test and not
// stop it; true when the child exited with 0.
template <typename Fn>
bool InTime(unsigned seconds, Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(fn() ? 0 : 1);
    }
    return pid > 0 && ExitedCleanly(pid);
}

// A FIFO as configuration or trace: with a program at its other end it works as a file would;
// with nobody there it is reported after a few seconds and the run goes on without it.
TEST_F(FaultTest, AFifoAsConfigurationOrTraceNeverHangsARun) {
    const std::string dir = TempPath("fifos");
    fs::create_directories(dir);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string copy = dir + "/copy";
    struct Case {
        const char* what;
        const char* variable;
        bool other_end;  // a program writes the configuration, or reads the trace
        std::string err;
    };
    const std::vector<Case> cases = {
        {"configuration, written", "ZEK_SIM_CONFIG", true, ""},
        {"configuration, nobody writing", "ZEK_SIM_CONFIG", false,
         "ZEK simulator: " + fifo + ": cannot read: nothing written to it for 3 s\n"},
        {"trace, read", "ZEK_SIM_TRACE", true, ""},
        {"trace, nobody reading", "ZEK_SIM_TRACE", false,
         "ZEK simulator: " + fifo + ": cannot open trace: no program reads it for 3 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool config = std::string(c.variable) == "ZEK_SIM_CONFIG";
        std::remove(copy.c_str());
        const pid_t other = c.other_end ? fork() : 0;
        if (c.other_end && other == 0) {
            alarm(20);
            const int fd = open(fifo.c_str(), config ? O_WRONLY : O_RDONLY);
            if (config) {
                _exit(write(fd, "devices = 5\n", 12) == 12 ? 0 : 1);
            }
            std::string got;
            char buffer[256];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                got.append(buffer, static_cast<size_t>(n));
            }
            WriteFile(copy, got);
            _exit(0);
        }
        EXPECT_TRUE(InTime(60, [&] {
            SetEnv(c.variable, fifo.c_str());
            SimReset();
            ::testing::internal::CaptureStderr();
            const auto start = std::chrono::steady_clock::now();
            const int32_t devices = fnQRT_GetNumDevices();
            const double waited = SecondsSince(start);
            const bool said = ::testing::internal::GetCapturedStderr() == c.err;
            const int32_t want = config ? (c.other_end ? 5 : 0) : 2;
            // At least the budget; that it is at most that is TheWaitBudgetCountsEveryTry's.
            const bool bounded = c.other_end || waited > 2.5;
            SimReset();  // closes the trace, so its reader ends
            return devices == want && said && bounded;
        }));
        if (c.other_end) {
            EXPECT_TRUE(ExitedCleanly(other));
        }
        if (c.other_end && !config) {
            EXPECT_EQ(ReadFile(copy), "fnQRT_GetNumDevices() -> 2\n");
        }
    }
    fs::remove_all(dir);
}

// A peer at a FIFO's other end that keeps the run waiting (writing a byte now and then,
// stalling midway, never reading) delays it by the run's one wait budget in all, then one
// line says so and the run goes on without it; two such peers share the budget.
TEST_F(FaultTest, HostileFifoPeersDelayARunByTheBudgetInAll) {
    const std::string dir = TempPath("hostile-fifos");
    fs::create_directories(dir);
    const std::string config = dir + "/config";
    const std::string trace = dir + "/trace";
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
    enum Peer { kNone, kSlowWriter, kStalledWriter, kIdleReader };
    struct Case {
        const char* what;
        Peer config_peer;  // at the configuration's other end
        Peer trace_peer;   // at the trace's other end
        std::string err;
    };
    const std::string unread =
        "ZEK simulator: " + config + ": cannot read: nothing written to it for 3 s\n";
    const std::vector<Case> cases = {
        {"a byte every 0.4 s", kSlowWriter, kNone, unread},
        {"three bytes, then nothing", kStalledWriter, kNone, unread},
        {"a reader that never reads", kNone, kIdleReader,
         "ZEK simulator: " + trace + ": cannot write trace: no program reads it for 3 s\n"},
        {"nobody at either", kNone, kNone,
         unread + "ZEK simulator: " + trace +
             ": cannot open trace: no program reads it, the run's 3 s of waiting spent already\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pid_t> peers;
        int ready[2];  // the idle reader says when it holds its end, so no wait goes to its start
        ASSERT_EQ(pipe(ready), 0);
        for (const Peer peer : {c.config_peer, c.trace_peer}) {
            if (peer == kNone) {
                continue;
            }
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(30);
                const bool writes = peer != kIdleReader;
                // A writer's open waits for the simulator's; a reader's is made at once.
                const int fd = open(writes ? config.c_str() : trace.c_str(),
                                    writes ? O_WRONLY : O_RDONLY | O_NONBLOCK);
                if (!writes) {
                    (void)!write(ready[1], "r", 1);
                }
                const std::string text = "devices = 5\n";
                for (size_t i = 0; peer == kSlowWriter && i < text.size(); ++i) {
                    usleep(400000);
                    (void)!write(fd, &text[i], 1);
                }
                if (peer == kStalledWriter) {
                    (void)!write(fd, text.data(), 3);
                }
                sleep(writes ? 8 : 10);  // holding its end open
                _exit(0);
            }
            peers.push_back(pid);
        }
        char byte = 0;
        if (c.trace_peer == kIdleReader) {
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        }
        close(ready[0]);
        close(ready[1]);
        const bool with_config = c.config_peer != kNone || c.trace_peer == kNone;
        EXPECT_TRUE(InTime(60, [&] {
            SetEnv("ZEK_SIM_CONFIG", with_config ? config.c_str() : nullptr);
            SetEnv("ZEK_SIM_TRACE", c.config_peer == kNone ? trace.c_str() : nullptr);
            SimReset();
            ::testing::internal::CaptureStderr();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 5000; ++i) {  // more trace than a pipe holds
                fnQRT_GetNumDevices();
            }
            const double waited = SecondsSince(start);
            const std::string err = ::testing::internal::GetCapturedStderr();
            SimReset();
            const bool said = err == c.err;
            const bool bounded = waited > 2.5;  // the budget spent, and said once
            if (!said || !bounded) {
                std::printf("stderr %s, %.2f s\n", err.c_str(), waited);
                std::fflush(stdout);  // the child ends with _exit
            }
            return said && bounded;
        }));
        for (pid_t pid : peers) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    SetEnv("ZEK_SIM_CONFIG", nullptr);
    SetEnv("ZEK_SIM_TRACE", nullptr);
    fs::remove_all(dir);
}

// A new trace is for the user alone, as every new file of the simulator is.
TEST_F(FaultTest, ANewTraceIsForTheUserAlone) {
    const std::string trace = TempPath("trace");
    const mode_t old = umask(022);
    SetEnv("ZEK_SIM_TRACE", trace.c_str());
    fnQRT_GetNumDevices();
    umask(old);
    struct stat s;
    ASSERT_EQ(stat(trace.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
}
#endif

// The run's wait budget is wall time: tries that take long themselves count, so a wait ends
// within it; a wait that began with less says how long it took, one with none left says so.
// On the fake clock, each try takes what the test says and each pause what it asks.
TEST_F(FaultTest, TheWaitBudgetCountsEveryTry) {
    UseFakeWaitClock();
    const auto slow = [] {
        g_FakeWaitNs += 100000000;  // a try of 0.1 s
        return SimGot::kWouldBlock;
    };
    EXPECT_EQ(SimTryWithin(slow), SimGot::kWouldBlock);
    // The budget and at most the last try, which began within it.
    EXPECT_GE(g_FakeWaitNs, int64_t{kSimWaitMs} * 1000000);
    EXPECT_LE(g_FakeWaitNs, int64_t{kSimWaitMs} * 1000000 + 100000000);
    EXPECT_EQ(SimWaitSaid("held"), "held for 3 s");
    const int64_t spent = g_FakeWaitNs;
    EXPECT_EQ(SimTryWithin(slow), SimGot::kWouldBlock);
    EXPECT_EQ(g_FakeWaitNs, spent + 100000000);  // one try, no pause
    EXPECT_EQ(SimWaitSaid("held"), "held, the run's 3 s of waiting spent already");

    SimWaitReset();
    g_FakeWaitNs = 0;
    EXPECT_EQ(SimTryWithin([] {  // a wait that ends after 2 s
                  return g_FakeWaitNs < 2000000000 ? SimGot::kWouldBlock : SimGot::kOk;
              }),
              SimGot::kOk);
    const int64_t before = g_FakeWaitNs;
    EXPECT_EQ(SimTryWithin([] { return SimGot::kWouldBlock; }), SimGot::kWouldBlock);
    EXPECT_LE(g_FakeWaitNs - before, int64_t{kSimWaitMs} * 1000000 - 2000000000);
    const std::string said = SimWaitSaid("held");
    EXPECT_EQ(said.substr(0, 11), "held for 1.") << said;  // 1.0 s, or a tenth less
    EXPECT_EQ(said.substr(said.find(" s,")), " s, the rest of the run's 3 s of waiting") << said;
    SimWaitReset();
}

#ifndef _WIN32
// A file the user may not create, in a folder not theirs to write, is said at once with its
// cause: no wait, as for a file another program holds. Root runs it as nobody.
TEST_F(FaultTest, AFileTheUserMayNotCreateIsSaidAtOnce) {
    const std::string folder = TempPath("read-only");
    fs::create_directories(folder);
    const std::string state = folder + "/state";
    WriteFile(state, SimFormatState({}));
    struct Case {
        const char* what;
        std::string lock_mode;  // "" for no lock file there
        std::string err;
    };
    const std::vector<Case> cases = {
        {"the lock", "", state + ".lock: cannot open lock: " + std::strerror(EACCES)},
        {"the new file", "0666", state + ".tmp: cannot create: " + std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((state + ".lock").c_str());
        if (!c.lock_mode.empty()) {
            WriteFile(state + ".lock", "");
            ASSERT_EQ(chmod((state + ".lock").c_str(), 0666), 0);
        }
        ASSERT_EQ(chmod(state.c_str(), 0644), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            const bool as_nobody = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
            if (!as_nobody || dup2(said[1], 2) < 0) {
                _exit(2);
            }
            SetEnv("ZEK_SIM_STATE", state.c_str());
            SetEnv("ZEK_SIM_TRACE", (folder + "/trace").c_str());
            SimReset();
            const bool answered = fnQRT_SetPhaseAngle(1, 45) == 0 && fnQRT_GetPhaseAngle(1) == 45;
            _exit(answered ? 0 : 1);
        }
        close(said[1]);
        std::string err;
        char buffer[512];
        for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;) {
            err.append(buffer, static_cast<size_t>(n));
        }
        close(said[0]);
        EXPECT_TRUE(ExitedCleanly(pid));
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        EXPECT_EQ(err, "ZEK simulator: " + folder +
                           "/trace: cannot open trace: " + std::strerror(EACCES) +
                           "\nZEK simulator: " + c.err + "; settings are not kept\n");
        EXPECT_EQ(ReadFile(state), SimFormatState({}));
    }
    fs::remove_all(folder);
}
#endif

// A configuration too long to read whole is refused, never cut: a line across the limit
// could read as another number. One as long as the limit is read.
TEST_F(FaultTest, AConfigurationTooLongToReadWholeIsRefused) {
    const std::string path = TempPath("long.cfg");
    const std::string head = "devices = 1\n[device 1]\n";
    const std::string filler(999, '#');
    std::string text = head;
    while (text.size() + 1000 < kSimStateMaxBytes - 10) {
        text += filler + "\n";
    }
    const std::string line = "phase = 123456789\n";
    for (const size_t extra : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(extra);
        std::string whole =
            text + std::string(kSimStateMaxBytes - text.size() - line.size() + extra, '\n');
        whole += line;  // ends at the limit, or one byte past it
        WriteFile(path, whole);
        std::string error;
        const size_t open = OpenDescriptors();
        const bool read = SimLoadConfigFile(path, &error);
        EXPECT_EQ(OpenDescriptors(), open);  // the configuration's closed either way
        if (extra == 0) {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(fnQRT_GetPhaseAngle(1), 123456789);  // a power-on value, as given
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, path + ": cannot read: larger than 16777216 bytes");
            EXPECT_EQ(fnQRT_GetNumDevices(), 0);
        }
    }
}

// A folder given as the configuration is said to be one, on Windows too (where the system
// would say only "Invalid function").
TEST_F(FaultTest, AFolderAsConfigurationIsSaidToBeOne) {
    const std::string folder = TempPath("folder.cfg");
    fs::create_directory(folder);
    std::string error;
    const size_t open = OpenDescriptors();
    EXPECT_FALSE(SimLoadConfigFile(folder, &error));
    EXPECT_EQ(OpenDescriptors(), open);
#ifdef _WIN32
    EXPECT_EQ(error, folder + ": cannot read: a directory");
#else
    EXPECT_EQ(error, folder + ": cannot read: " + std::strerror(EISDIR));
#endif
    EXPECT_EQ(fnQRT_GetNumDevices(), 0);
}

#ifdef _WIN32
// On Windows a lock file in use cannot be deleted: its handle shares no deletion, so no lock
// file is lost under a program that holds it.
TEST_F(FaultTest, ALockFileInUseCannotBeDeletedOnWindows) {
    const std::string lock = StatePath() + ".lock";
    SimHandle held = kSimNoHandle;
    std::string why;
    ASSERT_EQ(SimOpenFile(lock, SimOpenFor::kLock, &held, &why), SimGot::kOk) << why;
    ASSERT_EQ(SimTryLock(held, &why), SimGot::kOk) << why;
    EXPECT_NE(std::remove(lock.c_str()), 0);
    EXPECT_TRUE(FileExists(lock));
    SimCloseFile(held);
    EXPECT_EQ(std::remove(lock.c_str()), 0);
}
#endif

// A message stays one line whatever the path it names holds.
TEST_F(FaultTest, AMessageStaysOneLine) {
    const std::string config = TempPath("two\nlines");
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    ::testing::internal::CaptureStderr();
    fnQRT_GetNumDevices();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("two\\x0alines: cannot read: "), std::string::npos) << err;
}

#ifdef _WIN32
// Paths outside the ANSI code page reach the configuration and the trace whole.
TEST_F(FaultTest, ConfigurationAndTraceTakeUnicodePaths) {
    const std::wstring dir = fs::u8path(TempPath("unicode")).wstring();
    fs::create_directories(dir);
    const std::wstring config = dir + L"\\\u03a9.cfg";
    const std::wstring trace = dir + L"\\trace-\u03a9";
    std::ofstream(fs::path(config), std::ios::binary) << "devices = 3\n";
    _wputenv_s(L"ZEK_SIM_CONFIG", config.c_str());
    _wputenv_s(L"ZEK_SIM_TRACE", trace.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_GetNumDevices(), 3);
    SimReset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::ifstream in(fs::path(trace), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "fnQRT_GetNumDevices() -> 3\n");
    in.close();
    fs::remove_all(dir);
}
#endif

}  // namespace
