// Helpers shared by the simulator tests: a fixture that resets the simulator, temp files
// and environment variables.
#ifndef QRT_SIM_TEST_SUPPORT_H
#define QRT_SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

// A path in the temp directory unique to the running test and leaf, with no file there.
std::string TempPath(const std::string& leaf);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Sets a variable, or unsets it for null.
void SetEnv(const char* name, const char* value);

// Starts and ends every test with a forgotten simulator and no ZEK_SIM_* variables.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

#endif  // QRT_SIM_TEST_SUPPORT_H
