// A signal arriving in the host program while the simulator takes or tests a lock interrupts
// the call (EINTR): that is no other program's lock, so the call is made again, never said to
// be "locked by another program". This executable's own fcntl stands in for the C library's,
// so that a chosen number of lock calls answer EINTR first.
#include <string>

#include "sim.h"
#include "sim_file.h"
#include "sim_test_support.h"

#if defined(__linux__) && defined(__LP64__)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

int g_interrupted_lock_calls = 0;  // how many lock calls still answer EINTR

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    const bool lock_call =
        command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
    if (lock_call && g_interrupted_lock_calls > 0) {
        --g_interrupted_lock_calls;
        errno = EINTR;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fcntl, fd, command, argument));
}
#endif

namespace {

using InterruptTest = SimTest;

TEST_F(InterruptTest, AnInterruptedLockCallIsMadeAgain) {
#if defined(__linux__) && defined(__LP64__)
    const std::string lock = StatePath() + ".lock";
    SimHandle h = kSimNoHandle;
    std::string why;
    ASSERT_EQ(SimOpenFile(lock, SimOpenFor::kLock, &h, &why), SimGot::kOpened) << why;
    g_interrupted_lock_calls = 3;
    EXPECT_EQ(SimTestLock(h, &why), SimGot::kOpened) << why;  // free, not "held"
    g_interrupted_lock_calls = 3;
    EXPECT_EQ(SimTryLock(h, &why), SimGot::kOpened) << why;  // taken, not "would block"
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

}  // namespace
