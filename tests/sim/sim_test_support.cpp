#include "sim_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim.h"

std::string TempPath(const std::string& leaf) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        std::string("zek_sim_") + info->test_suite_name() + "_" + info->name() + "_" + leaf;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);  // left by an earlier run
    return path.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

void SimTest::SetUp() {
    SetEnv("ZEK_SIM_CONFIG", nullptr);
    SetEnv("ZEK_SIM_TRACE", nullptr);
    SimReset();
}

void SimTest::TearDown() {
    SimReset();
    SetEnv("ZEK_SIM_CONFIG", nullptr);
    SetEnv("ZEK_SIM_TRACE", nullptr);
}
