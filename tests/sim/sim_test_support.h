// Helpers shared by the simulator tests: a fixture that resets the simulator, temp files,
// environment variables and a fake clock.
#ifndef QRT_SIM_TEST_SUPPORT_H
#define QRT_SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

// A path in the temp directory unique to the running test and leaf, with no file there.
std::string TempPath(const std::string& leaf);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Configures that many default devices through ZEK_SIM_CONFIG, on the real clock, so that the
// processes a test forks start and time themselves as separate programs would.
void UseDevicesForProcesses(int devices);
// Forgets configuration, trace and state file, so the next export call starts afresh.
void SimReset();
// These replace the devices and count as started, so the environment is not consulted and
// the devices keep what they store in memory only.
bool SimLoadConfigText(const std::string& text, const std::string& name, std::string* error);
bool SimLoadConfigFile(const std::string& path, std::string* error);
void SimLoadDefaults();
// Sets a variable, or unsets it for null.
void SetEnv(const char* name, const char* value);
// Why a file cannot be opened when it, or (in_folder) its folder, is missing: the C library's
// text on POSIX, the system's text and number on Windows.
std::string MissingReason(bool in_folder);
#ifdef _WIN32
// The system's text for a Windows error and its number, as the simulator says it.
std::string WindowsError(unsigned long code);
#endif
#ifndef _WIN32
// Waits for a child and says whether it exited with status 0.
bool ExitedCleanly(pid_t pid);

// A link in a sticky, world-writable folder (as /tmp is), and whether the kernel's rule for
// such folders follows it: only the user's or the folder owner's.
struct StickyLink {
    const char* what;
    std::string to;
    uid_t link_owner;
    uid_t folder_owner;
    bool followed;
};
// The four kinds: another user's to target and, dangling, to missing; the user's own; the
// folder owner's.
std::vector<StickyLink> StickyLinks(const std::string& target, const std::string& missing);
// Makes sticky a sticky, world-writable folder (as /tmp is), and mine a folder of the user's.
void MakeStickyFolder(const std::string& sticky, const std::string& mine);
// Puts the link at link, in the sticky folder, both owned as it says (root only).
void PlantStickyLink(const StickyLink& l, const std::string& link, const std::string& sticky);
#endif

// The time SimNowMilliseconds returns while a SimTest runs; tests move it at will.
extern int64_t g_FakeNow;
// After UseFakeWaitClock (until the test ends), the wait budget's clock: it starts at 0 and
// moves only by the simulator's pauses between tries and as a test moves it, so how long a
// run waited is exact whatever the machine's load.
extern int64_t g_FakeWaitNs;
void UseFakeWaitClock();

// Starts and ends every test with a forgotten simulator, the fake clock, no ZEK_SIM_*
// variables but ZEK_SIM_STATE, which names StatePath(): the state file lives in a directory
// of the test's own, removed afterwards, so no test reads or writes the user's.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string StatePath() const { return state_dir_ + "/state"; }

  private:
    std::string state_dir_;
};

#endif  // QRT_SIM_TEST_SUPPORT_H
