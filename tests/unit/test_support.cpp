/*
 * Lets tests drive the command-line parsers and the usage printer in-process and compare the
 * results as strings. Both parser wrappers go through one template, which builds an argv in the
 * parser's own character type, resets g_RunSettings and captures stdout. The parsed values stay in
 * that global for the caller to read or pass on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

std::string Describe(const RunSettings& s) {
    std::ostringstream out;
// The unary plus promotes small integer types to int, so a char-sized field would print as a
// number and not as a character. A field left off the list below never shows up in a comparison.
#define QRT_FIELD(name) out << #name " = " << +s.name << "\n"
    QRT_FIELD(DeviceNumber);
    QRT_FIELD(WorkingFrequency);
    QRT_FIELD(PhaseAngle);
    QRT_FIELD(RampStart);
    QRT_FIELD(RampEnd);
    QRT_FIELD(PhaseAngleStep);
    QRT_FIELD(PhaseAngleStepTwo);
    QRT_FIELD(DwellTime);
    QRT_FIELD(DwellTimeTwo);
    QRT_FIELD(IdleTime);
    QRT_FIELD(HoldTime);
    QRT_FIELD(RampMode);
    QRT_FIELD(ProfileMode);
    QRT_FIELD(ProfileIndex);
    QRT_FIELD(ProfileValue);
    QRT_FIELD(BatchMode);
    QRT_FIELD(WorkingFrequencyGiven);
    QRT_FIELD(PhaseAngleGiven);
    QRT_FIELD(RampStartGiven);
    QRT_FIELD(RampEndGiven);
    QRT_FIELD(PhaseAngleStepGiven);
    QRT_FIELD(PhaseAngleStepTwoGiven);
    QRT_FIELD(DwellTimeGiven);
    QRT_FIELD(DwellTimeTwoGiven);
    QRT_FIELD(IdleTimeGiven);
    QRT_FIELD(HoldTimeGiven);
    QRT_FIELD(RampModeGiven);
    QRT_FIELD(ProfileModeGiven);
    QRT_FIELD(ProfileElementGiven);
    QRT_FIELD(SaveGiven);
#undef QRT_FIELD
    return out.str();
}

namespace {

// The arguments as the parser's entry point receives them: bytes, or on Windows (the wide
// rules) UTF-16, decoded from UTF-8 the way the other platforms decode them.
template <typename Char>
std::basic_string<Char> NativeArgument(const std::string& arg) {
    // The branch not taken is discarded at compile time; its string type would not convert to the
    // return type.
    if constexpr (sizeof(Char) == sizeof(char)) {
        return arg;
    } else {
        return Decoded(arg.c_str());
    }
}

template <typename Char>
bool RunParser(bool (*parse)(int, Char**), const std::vector<std::string>& args,
               std::string& output) {
    std::vector<std::basic_string<Char>> storage = {NativeArgument<Char>("QRT")};
    for (const std::string& arg : args) {
        storage.push_back(NativeArgument<Char>(arg));
    }
    std::vector<Char*> argv;
    for (std::basic_string<Char>& arg : storage) {
        // Pointers are taken only once storage is complete, since a later push_back could move the
        // strings. For an empty argument &arg[0] points at its terminator.
        argv.push_back(&arg[0]);
    }
    // The closing null follows the convention of main and is not counted: one argument gives a
    // count of 2 and three pointers.
    argv.push_back(nullptr);
    g_RunSettings = RunSettings();
    testing::internal::CaptureStdout();
    bool accepted = parse(static_cast<int>(storage.size()), argv.data());
    output = testing::internal::GetCapturedStdout();
    return accepted;
}

}  // namespace

bool RunWideParser(const std::vector<std::string>& args, std::string& output) {
    return RunParser(ParseCommandLine, args, output);
}

bool RunLegacyParser(const std::vector<std::string>& args, std::string& output) {
    return RunParser(ParseLegacyCommandLine, args, output);
}

std::wstring Decoded(const char* bytes) {
    WideText text;
    // ASSERT_TRUE would not compile here, as it returns no value from the function.
    EXPECT_TRUE(DecodeUtf8(bytes, text));
    // The copy must be made before ReleaseText gives up the buffer.
    std::wstring decoded(text.chars, text.length);
    ReleaseText(text);
    return decoded;
}

std::string UsageText() {
    testing::internal::CaptureStdout();
    PrintUsage();
    return testing::internal::GetCapturedStdout();
}
