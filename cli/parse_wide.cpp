#include <cstdio>

#include "cli.h"

namespace {

#ifdef _WIN32
bool CopyArgument(const wchar_t* argument, WideText& copy) {
    return AppendChars(copy, argument);
}
#else
bool CopyArgument(const char* argument, WideText& copy) {
    return DecodeUtf8(argument, copy);
}
#endif

// Takes one lower-cased argument. option is the row of the last option read, whose value
// is pending unless state is ExpectOption. False: the usage screen has been printed.
bool TakeArgument(const wchar_t* argument, ParseState& state, const OptionRow*& option) {
    if (state != ExpectOption) {
        // A pending value is taken whatever it starts with, a dash included.
        int32_t value =
            state == ExpectFrequency ? FrequencyFromHertz(argument) : LenientToInt(argument);
        state = StoreValue(*option, state, value);
        return true;
    }
    if (argument[0] != L'-') {
        std::printf("\n *** Error in command line syntax *** \n");
        PrintUsage();
        return false;
    }
    option = FindOption(argument + 1);
    if (option == nullptr) {
        PrintUsage();
        return false;
    }
    state = SelectOption(*option);
    return true;
}

}  // namespace

bool ParseCommandLine(int argc, NativeArgChar** argv) {
    return TakeArguments(argc, argv, CopyArgument, TakeArgument);
}
