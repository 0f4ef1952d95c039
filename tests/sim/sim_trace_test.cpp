// The call trace, which end-to-end tests compare byte for byte.
#include "sim_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "qrt_device.h"
#include "sim_test_support.h"

namespace {

using TraceTest = SimTest;

// Two things can end the quoted text: a zero byte or the limit n, whichever comes first. Quotes
// and backslashes get a backslash, and bytes outside 0x20 to 0x7e become \x with two hex digits,
// so a trace line stays printable ASCII.
TEST_F(TraceTest, QuotedTextStopsAtNulOrLengthAndEscapes) {
    struct Case {
        std::string bytes;
        size_t n;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"ODPS-6G360", 32, "\"ODPS-6G360\""},
        {"", 32, "\"\""},
        {"a\"b\\c", 32, "\"a\\\"b\\\\c\""},
        {"\x01\x1f\x7f\x80\xff~ ", 32, "\"\\x01\\x1f\\x7f\\x80\\xff~ \""},
        {std::string("ab\0cd", 5), 5, "\"ab\""},
        {"abcdef", 3, "\"abc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        // With n at 32 the short strings end at their terminator. "ab\0cd" ends at its embedded
        // zero although n is 5, and "abcdef" with n at 3 has no zero within reach.
        EXPECT_EQ(SimTraceQuote(c.bytes.data(), c.n), c.quoted);
    }
    // A null pointer gives the bare word null, which keeps it apart from an empty string, written
    // as two quotes.
    EXPECT_EQ(SimTraceQuote(nullptr, 32), "null");
}

TEST_F(TraceTest, EveryCallIsAppendedAsOneLineInCallOrder) {
    const std::string path = TempPath("trace.txt");
    // This line has to survive at the top of the file, which shows that opening a trace appends to
    // it.
    WriteFile(path, "earlier run\n");
    std::string error;
    // Device 3 gets the largest 32-bit id, which must print as 4294967295 and not as -1, and a
    // model of 44 bytes, longer than the name buffer.
    ASSERT_TRUE(SimLoadConfigText("devices = 3\n[device 3]\nid = 4294967295\nmodel = " +
                                      std::string("Q\"\\\x01") + std::string(40, 'x') + "\n",
                                  "cfg", &error))
        << error;
    ASSERT_TRUE(SimTraceOpen(path.c_str(), &error)) << error;

    DeviceId table[kDeviceTableSize];
    char name[kModelNameSize];
    fnQRT_SetTestMode(false);
    fnQRT_GetNumDevices();
    fnQRT_GetDevInfo(table);
    fnQRT_GetDevInfo(nullptr);
    fnQRT_GetModelNameA(1, name);
    // The name fills the whole buffer and leaves no room for a terminator, so the trace has to
    // stop at the buffer length; the result is 32.
    fnQRT_GetModelNameA(4294967295u, name);
    // No device has id 9. The trace must show an empty name here, although the buffer held the
    // previous device's name just before the call.
    fnQRT_GetModelNameA(9, name);
    fnQRT_GetModelNameA(1, nullptr);
    fnQRT_GetSerialNumber(1);
    fnQRT_InitDevice(1);
    fnQRT_SetPhaseAngle(1, 45);
    // An out-of-range frequency is still answered with 1, and the trace adds the value used
    // instead, here 20000.
    fnQRT_SetWorkingFrequency(2, -5);
    // 725 degrees is two full turns and 5 degrees, so the trace notes 5.
    fnQRT_SetPhaseAngle(2, 725);
    fnQRT_GetPhaseAngle(1);
    fnQRT_GetPhaseAngle(7);
    fnQRT_SetRampDirection(2, true);
    fnQRT_StartRamp(2, false);
    fnQRT_StartProfile(2, 1);
    fnQRT_SetProfileElement(1, 3, 45);
    // Index 3 above is accepted, while index 50 gives 2 and the note that the element was ignored.
    fnQRT_SetProfileElement(1, 50, 45);
    fnQRT_SaveSettings(1);
    fnQRT_CloseDevice(2);

    // The 32 bytes that fit are Q, a quote, a backslash and the byte 0x01, followed by 28 of the
    // 40 x's.
    const std::string x28(28, 'x');
    EXPECT_EQ(ReadFile(path),
              "earlier run\n"
              "fnQRT_SetTestMode(false) -> 0\n"
              "fnQRT_GetNumDevices() -> 3\n"
              "fnQRT_GetDevInfo([1, 2, 4294967295]) -> 3\n"
              "fnQRT_GetDevInfo(null) -> -1\n"
              "fnQRT_GetModelNameA(1, \"ODPS-6G360\") -> 10\n"
              "fnQRT_GetModelNameA(4294967295, \"Q\\\"\\\\\\x01" +
                  x28 +
                  "\") -> 32\n"
                  "fnQRT_GetModelNameA(9, \"\") -> -1\n"
                  "fnQRT_GetModelNameA(1, null) -> -1\n"
                  "fnQRT_GetSerialNumber(1) -> 10001\n"
                  "fnQRT_InitDevice(1) -> 0\n"
                  "fnQRT_SetPhaseAngle(1, 45) -> 0\n"
                  "fnQRT_SetWorkingFrequency(2, -5) -> 1 clamped to 20000\n"
                  "fnQRT_SetPhaseAngle(2, 725) -> 1 wrapped to 5\n"
                  "fnQRT_GetPhaseAngle(1) -> 45\n"
                  "fnQRT_GetPhaseAngle(7) -> -1\n"
                  "fnQRT_SetRampDirection(2, true) -> 0\n"
                  "fnQRT_StartRamp(2, false) -> 0\n"
                  "fnQRT_StartProfile(2, 1) -> 0\n"
                  "fnQRT_SetProfileElement(1, 3, 45) -> 0\n"
                  "fnQRT_SetProfileElement(1, 50, 45) -> 2 ignored\n"
                  "fnQRT_SaveSettings(1) -> 0\n"
                  "fnQRT_CloseDevice(2) -> 0\n");
}

TEST_F(TraceTest, EnvironmentTraceIsOpenedAtTheFirstCall) {
    const std::string path = TempPath("env-trace.txt");
    const std::string config = TempPath("broken.cfg");
    WriteFile(config, "oops\n");
    // Both variables must be set before the first export call, because that call is what reads
    // them.
    SetEnv("ZEK_SIM_TRACE", path.c_str());
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    ::testing::internal::CaptureStderr();
    DeviceId table[kDeviceTableSize];
    // This call starts the simulator, and it must already appear in the trace it opens.
    fnQRT_GetDevInfo(table);
    fnQRT_GetNumDevices();
    ::testing::internal::GetCapturedStderr();
    // A broken config still traces, and shows that nothing was written to the table.
    EXPECT_EQ(ReadFile(path), "fnQRT_GetDevInfo([]) -> 0\nfnQRT_GetNumDevices() -> 0\n");
}

TEST_F(TraceTest, UnopenableTraceComplainsOnceAndTheLibraryGoesOn) {
    const std::string path = TempPath("no-such-dir") + "/trace.txt";
    SetEnv("ZEK_SIM_TRACE", path.c_str());
    ::testing::internal::CaptureStderr();
    const int32_t first = fnQRT_GetNumDevices();
    const int32_t second = fnQRT_GetSerialNumber(2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 10002);
    EXPECT_EQ(err, "ZEK simulator: " + path + ": cannot open trace: " + MissingReason(true) + "\n");
}

#ifdef __linux__
// A trace that cannot take its lines says so once; the calls answer all the same.
TEST_F(TraceTest, AFailingTraceSaysSoOnce) {
    SetEnv("ZEK_SIM_TRACE", "/dev/full");
    ::testing::internal::CaptureStderr();
    const int32_t first = fnQRT_GetNumDevices();
    const int32_t second = fnQRT_GetSerialNumber(2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("ZEK simulator: /dev/full: cannot write trace: ") +
                  std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 10002);
}
#endif

#ifndef _WIN32
// With standard streams closed, the trace takes none of their descriptors: the program's own
// input or output would be the trace file then. Each row in a child of its own.
TEST_F(TraceTest, ATraceTakesNoDescriptorOfAClosedStandardStream) {
    const std::string path = TempPath("trace");
    const std::vector<std::vector<int>> rows = {{0}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : rows) {
        SCOPED_TRACE(closed.size());
        std::remove(path.c_str());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const int fd : closed) {
                close(fd);
            }
            SetEnv("ZEK_SIM_TRACE", path.c_str());
            SimReset();
            fnQRT_SetPhaseAngle(1, 45);  // the trace, the state file and its lock opened
            bool still_closed = true;
            for (const int fd : closed) {
                still_closed = still_closed && fcntl(fd, F_GETFD) == -1 && errno == EBADF;
            }
            _exit(still_closed ? 0 : 1);
        }
        EXPECT_TRUE(ExitedCleanly(pid));
        EXPECT_EQ(ReadFile(path), "fnQRT_SetPhaseAngle(1, 45) -> 0\n");
    }
}

// A link at the trace's path is followed as one at the state path is: in a sticky,
// world-writable folder only the user's or the folder owner's; another's is said in one line,
// and nothing is written or created through it. Only root can make a link another user owns.
TEST_F(TraceTest, ALinkOfAnotherUserInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a link another user owns";
    }
    const std::string sticky = TempPath("sticky");
    const std::string mine = TempPath("mine");
    MakeStickyFolder(sticky, mine);
    const std::string target = mine + "/trace";
    const std::string link = sticky + "/trace";
    for (const StickyLink& c : StickyLinks(target, mine + "/new")) {
        SCOPED_TRACE(c.what);
        WriteFile(target, "the user's\n");
        PlantStickyLink(c, link, sticky);
        SetEnv("ZEK_SIM_TRACE", link.c_str());
        SimReset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fnQRT_GetNumDevices(), 2);
        const std::string err = ::testing::internal::GetCapturedStderr();
        SimReset();
        if (c.followed) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(ReadFile(target), "the user's\nfnQRT_GetNumDevices() -> 2\n");
        } else {
            EXPECT_EQ(err, "ZEK simulator: " + link +
                               ": a link of another user in a sticky folder, not followed\n");
            EXPECT_EQ(ReadFile(target), "the user's\n");
            EXPECT_FALSE(FileExists(mine + "/new"));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(sticky, ignored);
    std::filesystem::remove_all(mine, ignored);
}
#endif

}  // namespace
