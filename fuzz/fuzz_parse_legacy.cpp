// The legacy option rules over any argument vector.
#include <cstdlib>

#include "cli.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SilenceStdout();
    std::vector<std::string> args = SplitArguments(data, size);
    std::vector<char*> argv = ArgumentPointers(args);
    g_RunSettings = RunSettings();
    bool accepted = ParseLegacyCommandLine(static_cast<int>(args.size()), argv.data());
    // Any accepted line leaves no value pending, so -v always received both values.
    if (accepted && g_RunSettings.ProfileElementGiven && args.size() < 4) {
        std::abort();
    }
    return 0;
}
