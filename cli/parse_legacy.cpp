#include <cstdlib>
#include <string>

#include "cli.h"

bool ParseLegacyCommandLine(int argc, char** argv) {
    if (argc < 2) {
        return true;
    }
    ParseState state = ExpectOption;
    for (int i = 1; i < argc; ++i) {
        std::string argument(argv[i]);
        LowerAscii(argument);
        // These rules look at the dash before the state: a value can never start with one.
        if (!argument.empty() && argument[0] == '-') {
            const OptionRow* row =
                state == ExpectOption ? FindOption(argument.c_str() + 1) : nullptr;
            if (row == nullptr) {
                PrintUsage();
                return false;
            }
            state = SelectOption(*row);
            continue;
        }
        if (state == ExpectOption) {
            continue;  // a stray value is skipped without a word
        }
        int32_t value = state == ExpectFrequency ? FrequencyFromHertzDouble(argument.c_str())
                                                 : LenientToInt(argument.c_str());
        state = StoreValue(state, value);
    }
    if (state != ExpectOption) {
        PrintUsage();
        return false;
    }
    return true;
}
