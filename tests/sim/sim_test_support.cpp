#include "sim_test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sim_device.h"
#include "sim_store.h"
#include "sim_trace.h"
#include "sim_wait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

int64_t g_FakeNow = 0;
int64_t g_FakeWaitNs = 0;

namespace {

int64_t FakeNow() {
    return g_FakeNow;
}

int64_t FakeWaitNow() {
    return g_FakeWaitNs;
}

void FakePause(int64_t ns) {
    g_FakeWaitNs += ns;
}

// A variable that a test sets but that is not listed here would stay set for the tests after it.
const char* const kVariables[] = {"ZEK_SIM_CONFIG", "ZEK_SIM_TRACE", "ZEK_SIM_STATE",
                                  "ZEK_SIM_POWER_CYCLE"};

void UnsetAll() {
    for (const char* name : kVariables) {
        SetEnv(name, nullptr);
    }
}

}  // namespace

// Deletes whatever is at the path and creates nothing, so a second call with the same leaf in one
// test removes the first file. It needs a running test, as the name is taken from it.
std::string TempPath(const std::string& leaf) {
    // A tag of this process's own, so that two builds running the same test at once (the
    // native and the sanitizer suites, say) never share a path.
    static const std::string kRun = std::to_string(std::random_device{}());
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        "zek_sim_" + kRun + "_" + info->test_suite_name() + "_" + info->name() + "_" + leaf;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    return path.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as empty; FileExists() tells the two apart.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

namespace {

SimConfig& StartWithoutEnvironment() {
    SimGlobal().started = true;
    SimStoreOpen("", false, {});
    return SimGlobal().config;
}

}  // namespace

void UseDevicesForProcesses(int devices) {
    const std::string config = TempPath("processes.cfg");
    WriteFile(config, "devices = " + std::to_string(devices) + "\n");
    SetEnv("ZEK_SIM_CONFIG", config.c_str());
    // FakeNow() lives in this process only, so other processes could not share its time.
    SimSetClock(nullptr);
}

void SimReset() {
    SimTraceClose();
    SimWaitReset();
    SimStoreOpen("", false, {});
    SimGlobal() = SimBus{};
}

bool SimLoadConfigText(const std::string& text, const std::string& name, std::string* error) {
    return SimParseConfigText(text, name, &StartWithoutEnvironment(), error);
}

bool SimLoadConfigFile(const std::string& path, std::string* error) {
    return SimParseConfigFile(path, &StartWithoutEnvironment(), error);
}

void SimLoadDefaults() {
    std::string error;
    EXPECT_TRUE(SimLoadConfigText("", "defaults", &error)) << error;
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

#ifdef _WIN32
std::string WindowsError(unsigned long code) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    reason.erase(reason.find_last_not_of("\r\n. ") + 1);
    return reason + " (Windows error " + std::to_string(code) + ")";
}
#endif

std::string MissingReason(bool in_folder) {
#ifdef _WIN32
    return WindowsError(in_folder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
#else
    (void)in_folder;
    return std::strerror(ENOENT);
#endif
}

void SimTest::SetUp() {
    UnsetAll();
    state_dir_ = TempPath("state.d");
    std::filesystem::create_directories(state_dir_);
    SetEnv("ZEK_SIM_STATE", StatePath().c_str());
    g_FakeNow = 1700000000000;  // some time in 2023
    SimSetClock(FakeNow);
    SimReset();
}

void UseFakeWaitClock() {
    g_FakeWaitNs = 0;
    SimWaitUseClock(FakeWaitNow, FakePause);
}

void SimTest::TearDown() {
    SimReset();
    SimSetClock(nullptr);
    SimWaitUseClock(nullptr, nullptr);
    UnsetAll();
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
}

#ifndef _WIN32
bool ExitedCleanly(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<StickyLink> StickyLinks(const std::string& target, const std::string& missing) {
    constexpr uid_t kNobody = 65534;
    return {
        {"another user's", target, kNobody, 0, false},
        {"another user's, dangling", missing, kNobody, 0, false},
        {"the user's own", target, 0, 0, true},
        {"the folder owner's", target, kNobody, kNobody, true},
    };
}

void MakeStickyFolder(const std::string& sticky, const std::string& mine) {
    std::filesystem::create_directories(sticky);
    std::filesystem::create_directories(mine);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
}

void PlantStickyLink(const StickyLink& l, const std::string& link, const std::string& sticky) {
    std::remove(link.c_str());
    std::filesystem::create_symlink(l.to, link);
    ASSERT_EQ(lchown(link.c_str(), l.link_owner, l.link_owner), 0) << std::strerror(errno);
    ASSERT_EQ(chown(sticky.c_str(), l.folder_owner, l.folder_owner), 0);
}
#endif
