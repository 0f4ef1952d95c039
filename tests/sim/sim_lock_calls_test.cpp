// What happens around the simulator's lock calls and its commit. A signal arriving in the host
// program while the simulator takes a lock interrupts the call (EINTR): that is no other
// program's lock, so the call is made again, never said to be "locked by another program".
// And another program may act between two of the calls of a change, or a rename may fail.
// This executable's own fcntl, lstat and renameat2 stand in for the C library's, so that a
// chosen number of lock calls answer EINTR first, a test can act just before a lock call or a
// look at the state file's name, and a rename to a chosen name fails.
#include <filesystem>
#include <functional>
#include <string>

#include "qrt_device.h"
#include "sim_file.h"
#include "sim_test_support.h"

#if defined(__linux__) && defined(__LP64__)
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int g_interrupted_lock_calls = 0;                      // how many lock calls still answer EINTR
std::function<void(int command)> g_before;             // called before each lock call, if set
std::function<void(const char* path)> g_before_lstat;  // called before each lstat, if set
std::string g_rename_refused;         // a rename to a name ending in it fails with EPERM, if set
bool g_rename_flags_unknown = false;  // renameat2 answers EINVAL, as some file systems do
int g_lock_error = 0;                 // lock calls fail with this errno, if set

int RealFcntl(int fd, int command, void* argument) {
    return static_cast<int>(::syscall(SYS_fcntl, fd, command, argument));
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    const bool lock_call =
        command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
    static bool inside = false;  // the test's own lock calls go straight through
    if (lock_call && g_before && !inside) {
        inside = true;
        const auto before = g_before;  // which may set another for the calls after
        before(command);
        inside = false;
    }
    if (lock_call && g_lock_error != 0) {
        errno = g_lock_error;
        return -1;
    }
    if (lock_call && g_interrupted_lock_calls > 0) {
        --g_interrupted_lock_calls;
        errno = EINTR;
        return -1;
    }
    return RealFcntl(fd, command, argument);
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict buf) noexcept {
    static bool inside = false;  // the test's own calls go straight through
    if (g_before_lstat && !inside) {
        inside = true;
        const auto before = g_before_lstat;  // which may clear itself
        before(path);
        inside = false;
    }
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    const std::string name = to;
    const size_t n = g_rename_refused.size();
    if (n > 0 && name.size() >= n && name.compare(name.size() - n, n, g_rename_refused) == 0) {
        errno = EPERM;
        return -1;
    }
    if (g_rename_flags_unknown && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
#endif

namespace {

using LockCallTest = SimTest;

TEST_F(LockCallTest, AnInterruptedLockCallIsMadeAgain) {
#if defined(__linux__) && defined(__LP64__)
    const std::string lock = StatePath() + ".lock";
    SimHandle h = kSimNoHandle;
    std::string why;
    ASSERT_EQ(SimOpenFile(lock, SimOpenFor::kLock, &h, &why), SimGot::kOk) << why;
    g_interrupted_lock_calls = 3;
    EXPECT_EQ(SimTryLock(h, &why), SimGot::kOk) << why;  // taken, not "would block"
    EXPECT_EQ(g_interrupted_lock_calls, 0);
    SimCloseFile(h);

    // A change whose lock calls are interrupted is kept at once, and nothing is said.
    ::testing::internal::CaptureStderr();
    g_interrupted_lock_calls = 5;
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 45), 0);
    EXPECT_EQ(g_interrupted_lock_calls, 0);  // the interruptions were met
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 45);  // a later run reads it from the state file
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

// A writer whose records were read before another program's change reads the file again once
// it holds the lock, so the version it puts in place holds both changes, and where the other's
// change already holds its own, nothing is written: counted as the versions moved to the state
// file's name.
TEST_F(LockCallTest, AChangeReadsTheFileAgainUnderTheLock) {
#if defined(__linux__) && defined(__LP64__)
    struct Case {
        const char* what;
        int32_t other_device;  // the other program's change, to 20 or 77
        int32_t other_phase;
        int put_in_place;  // the other's version, and this run's where it changes anything
    };
    const Case cases[] = {
        {"another device changed", 2, 77, 2},
        {"the same device set to the same value", 1, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(StatePath().c_str());
        SimReset();
        ASSERT_EQ(fnQRT_SetPhaseAngle(1, 10), 0);
        SimReset();
        ASSERT_EQ(fnQRT_GetPhaseAngle(1), 10);  // this run has read the file
        const std::string folder = StatePath().substr(0, StatePath().rfind('/'));
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // Both ends of each rename: two renames to one name in a row would read as one event.
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
        int other = -1;
        g_before = [&](int) {  // as this run is about to take the lock: the other's change
            g_before = nullptr;
            const pid_t pid = fork();
            if (pid == 0) {
                SimReset();
                _exit(fnQRT_SetPhaseAngle(c.other_device, c.other_phase) == 0 ? 0 : 1);
            }
            other = ExitedCleanly(pid) ? 0 : 1;
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 20), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(other, 0);
        int put_in_place = 0;
        alignas(struct inotify_event) char events[4096];
        for (ssize_t n = read(watch, events, sizeof events); n > 0;
             n = read(watch, events, sizeof events)) {
            for (char* at = events; at < events + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(at);
                put_in_place += (e->mask & IN_MOVED_TO) != 0 && e->len > 0 &&
                                std::strcmp(e->name, "state") == 0;
                at += sizeof(struct inotify_event) + e->len;
            }
        }
        ::close(watch);
        EXPECT_EQ(put_in_place, c.put_in_place);
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
        EXPECT_EQ(fnQRT_GetPhaseAngle(c.other_device), c.other_phase);
    }
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

// A state file another program deletes (a reset) or replaces (a backup restored) after this
// run read it under the lock, and before the run's new version is renamed over it, is left
// as it is: the new version is made from what is no longer the file. The run reads the file
// again at its next call, and the later change is made on what stands.
TEST_F(LockCallTest, AFileDeletedOrReplacedBeforeTheRenameIsNotUndone) {
#if defined(__linux__) && defined(__LP64__)
    const std::string backup = TempPath("backup");
    struct Case {
        const char* what;
        bool restore;    // else deleted
        int32_t phase2;  // device 2 afterwards: reset, or as the backup holds it
    };
    for (const Case& c : {Case{"deleted", false, 45}, Case{"restored", true, 77}}) {
        SCOPED_TRACE(c.what);
        std::remove(StatePath().c_str());
        SimReset();
        ASSERT_EQ(fnQRT_SetPhaseAngle(2, 77), 0);
        WriteFile(backup, ReadFile(StatePath()));
        ASSERT_EQ(fnQRT_SetPhaseAngle(2, 78), 0);
        g_before_lstat = [&](const char* path) {
            if (path != StatePath()) {
                return;  // the lock file's name
            }
            g_before_lstat = nullptr;
            if (c.restore) {
                WriteFile(StatePath() + ".restored", ReadFile(backup));
                ::rename((StatePath() + ".restored").c_str(), StatePath().c_str());
            } else {
                ::unlink(StatePath().c_str());
            }
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 20), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(g_before_lstat, nullptr);  // the name was looked at before the rename
        g_before_lstat = nullptr;
        EXPECT_EQ(FileExists(StatePath()), c.restore);
        EXPECT_FALSE(FileExists(StatePath() + ".tmp"));
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);  // what stands, read again in the same run
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), c.phase2);
        EXPECT_EQ(fnQRT_SetPhaseAngle(1, 21), 0);
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 21);
        EXPECT_EQ(fnQRT_GetPhaseAngle(2), c.phase2);
    }
#else
    GTEST_SKIP() << "the C library's lstat is replaced on 64-bit Linux only";
#endif
}

// A damaged state file that cannot be set aside is left exactly as it is: one line says why and
// that settings are not kept, and the change is made in memory, where the run keeps it.
TEST_F(LockCallTest, ADamagedFileThatCannotBeSetAsideIsLeftAsItIs) {
#if defined(__linux__) && defined(__LP64__)
    const std::string damaged = "ostrel-sim-state 1\n[device 10002]\nphase = 9\n";
    WriteFile(StatePath(), damaged);
    g_rename_refused = ".damaged";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(2, 50), 0);
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 50);
    EXPECT_EQ(fnQRT_SetPhaseAngle(2, 51), 0);
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 51);
    g_rename_refused.clear();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEK simulator: " + StatePath() + ":3: no end line, the file is cut short; " +
                  StatePath() + ": cannot rename to " + StatePath() +
                  ".damaged: " + std::strerror(EPERM) + "; settings are not kept\n");
    EXPECT_EQ(ReadFile(StatePath()), damaged);
    EXPECT_FALSE(FileExists(StatePath() + ".damaged"));
    EXPECT_FALSE(FileExists(StatePath() + ".tmp"));
    SimReset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 45);  // a later run finds the damaged file again
    ::testing::internal::GetCapturedStderr();
#else
    GTEST_SKIP() << "the C library's renameat2 is replaced on 64-bit Linux only";
#endif
}

// The state folder removed after the lock was taken (its lock file with it) is said to be gone,
// at once, and the run keeps its settings in memory.
TEST_F(LockCallTest, AStateFolderRemovedWhileTheLockIsHeldIsSaidToBeGone) {
#if defined(__linux__) && defined(__LP64__)
    ASSERT_EQ(fnQRT_SetPhaseAngle(1, 10), 0);
    const std::string folder = StatePath().substr(0, StatePath().rfind('/'));
    g_before = [&](int) {
        g_before = nullptr;
        ::unlink(StatePath().c_str());
        ::unlink((StatePath() + ".lock").c_str());
        ::rmdir(folder.c_str());
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 20), 0);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEK simulator: " + StatePath() + ".tmp: cannot create, the state folder is gone: " +
                  std::strerror(ENOENT) + "; settings are not kept\n");
    EXPECT_FALSE(FileExists(folder));
    std::filesystem::create_directories(folder);  // for the fixture to remove
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

// A lock call that fails for another reason than a lock held (no locks left, say) is said at
// once with its cause, not waited out as another program's lock.
TEST_F(LockCallTest, ALockCallThatFailsIsSaidAtOnce) {
#if defined(__linux__) && defined(__LP64__)
    UseFakeWaitClock();
    g_lock_error = ENOLCK;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 20), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    g_lock_error = 0;
    EXPECT_EQ(g_FakeWaitNs, 0);  // not waited for
    EXPECT_EQ(err, "ZEK simulator: " + StatePath() + ".lock: cannot lock: " +
                       std::strerror(ENOLCK) + "; settings are not kept\n");
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);  // kept in memory for the rest of the run
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

// On a file system whose rename knows no flags (EINVAL), a new name is still taken only where
// nothing is, and a file is still replaced only where one is: changes are written as
// anywhere else.
TEST_F(LockCallTest, ARenameWithoutFlagsKeepsItsRules) {
#if defined(__linux__) && defined(__LP64__)
    g_rename_flags_unknown = true;
    const std::string from = StatePath() + ".new";
    const std::string to = StatePath() + ".other";
    std::string why;
    WriteFile(from, "one\n");
    EXPECT_EQ(SimRenameFile(from, to, false, &why), SimGot::kOk) << why;
    EXPECT_EQ(ReadFile(to), "one\n");
    WriteFile(from, "two\n");
    EXPECT_EQ(SimRenameFile(from, to, false, &why), SimGot::kTaken);  // a name taken
    EXPECT_EQ(SimRenameFile(from, to, true, &why), SimGot::kOk) << why;
    EXPECT_EQ(ReadFile(to), "two\n");
    WriteFile(from, "three\n");
    EXPECT_EQ(SimRenameFile(from, to + ".gone", true, &why), SimGot::kMissing);  // none to replace
    EXPECT_EQ(ReadFile(from), "three\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 30), 0);  // the first version
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 40), 0);  // a version over it
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    g_rename_flags_unknown = false;
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 40);  // a later run reads it from the state file
#else
    GTEST_SKIP() << "the C library's renameat2 is replaced on 64-bit Linux only";
#endif
}

}  // namespace
