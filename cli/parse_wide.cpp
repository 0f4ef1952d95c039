#include <cstdio>

#include "cli.h"

namespace {

#ifdef _WIN32
std::wstring CopyArgument(const wchar_t* argument) {
    return std::wstring(argument);
}
#else
std::wstring CopyArgument(const char* argument) {
    return DecodeUtf8(argument);
}
#endif

}  // namespace

bool ParseCommandLine(int argc, NativeArgChar** argv) {
    if (argc < 2) {
        return true;
    }
    ParseState state = ExpectOption;
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = CopyArgument(argv[i]);
        LowerAscii(argument);
        if (state != ExpectOption) {
            // A pending value is taken whatever it starts with, a dash included.
            int32_t value = state == ExpectFrequency ? FrequencyFromHertzSingle(argument.c_str())
                                                     : LenientToInt(argument.c_str());
            state = StoreValue(state, value);
            continue;
        }
        if (argument.empty() || argument[0] != L'-') {
            std::printf("\n *** Error in command line syntax *** \n");
            PrintUsage();
            return false;
        }
        const OptionRow* row = FindOption(argument.c_str() + 1);
        if (row == nullptr) {
            PrintUsage();
            return false;
        }
        state = SelectOption(*row);
    }
    if (state != ExpectOption) {
        PrintUsage();
        return false;
    }
    return true;
}
