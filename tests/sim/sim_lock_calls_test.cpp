// What happens around the simulator's lock calls. A signal arriving in the host program while
// the simulator takes or tests a lock interrupts the call (EINTR): that is no other program's
// lock, so the call is made again, never said to be "locked by another program". And another
// writer may act between two of those calls. This executable's own fcntl stands in for the C
// library's, so that a chosen number of lock calls answer EINTR first, and a test can act
// just before a lock call.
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

int g_interrupted_lock_calls = 0;           // how many lock calls still answer EINTR
std::function<void(int command)> g_before;  // called before each lock call, if set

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
    if (lock_call && g_interrupted_lock_calls > 0) {
        --g_interrupted_lock_calls;
        errno = EINTR;
        return -1;
    }
    return RealFcntl(fd, command, argument);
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
    EXPECT_EQ(SimTestLock(h, &why), SimGot::kOk) << why;  // free, not "held"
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

#if defined(__linux__) && defined(__LP64__)
// What is at the name, by inode number (0: nothing).
ino_t InodeAt(const std::string& path) {
    struct stat s;
    return ::lstat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}
#endif

// A leftover temporary, found unlocked with the state file unlocked, is removed, but not when,
// just before the removal, the name has become another writer's new temporary: the writer
// that displaced the leftover removed it, and the next one made its own there, locked.
TEST_F(LockCallTest, ALeftoversRemoverLeavesAnotherWritersNewTemporaryAlone) {
#if defined(__linux__) && defined(__LP64__)
    ASSERT_EQ(fnQRT_SetPhaseAngle(1, 10), 0);
    SimReset();
    const std::string temporary = StatePath() + ".tmp";
    WriteFile(temporary, "a killed run's leftover\n");
    int theirs = -1;  // the other writer's temporary, locked as a writer locks it
    ino_t their_inode = 0;
    bool theirs_kept = false;
    const std::function<void(int)> release = [&](int) {
        theirs_kept = InodeAt(temporary) == their_inode;  // still there while locked?
        ::close(theirs);
        g_before = nullptr;
    };
    g_before = [&](int command) {
        if (command != F_OFD_GETLK) {  // only as the remover tests the state file's lock
            return;
        }
        ::unlink(temporary.c_str());
        theirs = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        RealFcntl(theirs, F_OFD_SETLK, &whole);
        their_inode = InodeAt(temporary);
        g_before = release;  // the remover's next lock call lets it go
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_SetPhaseAngle(1, 20), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    g_before = nullptr;
    ASSERT_NE(their_inode, ino_t{0});
    EXPECT_TRUE(theirs_kept);
    EXPECT_FALSE(FileExists(temporary));  // removed once let go, as a leftover
    SimReset();
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

// A writer whose records were read before another program's change is never seen to put a
// version made from them in the state file's place, not even for the moment a check after the
// swap would take: a program reading then would take the other's change as undone. It reads
// again and puts in one version holding both changes. Where what it reads again already holds
// its value, it is written all the same: what was read under the lock may be a version that
// a writer holding the lock of a deleted lock file is about to take back.
TEST_F(LockCallTest, AVersionFromAStaleReadIsNeverPutInPlace) {
#if defined(__linux__) && defined(__LP64__)
    struct Case {
        const char* what;
        int32_t other_device;  // the other program's change, to 20 or 77
        int32_t other_phase;
    };
    const Case cases[] = {
        {"another device changed", 2, 77},
        {"the same device set to the same value", 1, 20},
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
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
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
        int put_in_place = 0;  // versions moved to the state file's name, the other's among them
        alignas(struct inotify_event) char events[4096];
        for (ssize_t n = read(watch, events, sizeof events); n > 0;
             n = read(watch, events, sizeof events)) {
            for (char* at = events; at < events + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(at);
                put_in_place += e->len > 0 && std::strcmp(e->name, "state") == 0;
                at += sizeof(struct inotify_event) + e->len;
            }
        }
        ::close(watch);
        EXPECT_EQ(put_in_place, 2);
        SimReset();
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
        EXPECT_EQ(fnQRT_GetPhaseAngle(c.other_device), c.other_phase);
    }
#else
    GTEST_SKIP() << "the C library's fcntl is replaced on 64-bit Linux only";
#endif
}

}  // namespace
