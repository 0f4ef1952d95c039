#include "cli.h"

namespace {

bool CopyArgument(const char* argument, NarrowText& copy) {
    return AppendChars(copy, argument);
}

// Takes one lower-cased argument. option is the row of the last option read, whose value
// is pending unless state is ExpectOption. False: the usage screen has been printed.
bool TakeArgument(const char* argument, ParseState& state, const OptionRow*& option) {
    // These rules look at the dash before the state: a value can never start with one.
    if (argument[0] == '-') {
        option = state == ExpectOption ? FindOption(argument + 1) : nullptr;
        if (option == nullptr) {
            PrintUsage();
            return false;
        }
        state = SelectOption(*option);
        return true;
    }
    if (state == ExpectOption) {
        return true;  // a stray value is skipped without a word
    }
    int32_t value =
        state == ExpectFrequency ? FrequencyFromHertz(argument) : LenientToInt(argument);
    state = StoreValue(*option, state, value);
    return true;
}

}  // namespace

bool ParseLegacyCommandLine(int argc, char** argv) {
    return TakeArguments(argc, argv, CopyArgument, TakeArgument);
}
