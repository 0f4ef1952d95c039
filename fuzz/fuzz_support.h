// Shared by the fuzz targets: turns fuzzer input into an argument vector.
#ifndef QRT_FUZZ_SUPPORT_H
#define QRT_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

// The parsers print the usage screen; the fuzzer's own report goes to standard error.
inline void SilenceStdout() {
    static bool silenced = false;
    if (!silenced) {
        silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
    }
}

// Zero bytes separate the arguments, as they would in a real argument vector's memory.
inline std::vector<std::string> SplitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"QRT"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    return args;
}

inline std::vector<char*> ArgumentPointers(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs a rule set on the input; an accepted line leaves no value pending, so -v always has
// received both of its values.
template <typename Parse>
int FuzzParser(Parse parse, const uint8_t* data, size_t size) {
    SilenceStdout();
    std::vector<std::string> args = SplitArguments(data, size);
    std::vector<char*> argv = ArgumentPointers(args);
    g_RunSettings = RunSettings();
    bool accepted = parse(static_cast<int>(args.size()), argv.data());
    if (accepted && g_RunSettings.ProfileElementGiven && args.size() < 4) {
        std::abort();
    }
    return 0;
}

#endif  // QRT_FUZZ_SUPPORT_H
