/*
 * Maps option letters to the settings they fill and steps the parse state through that table. A
 * parser looks up a row with FindOption, passes it to SelectOption, then hands each converted
 * value to StoreValue; the state returned says what the next argument must be. Values and flags
 * land in g_RunSettings.
 */
#include "cli.h"

namespace {

using S = RunSettings;

}  // namespace

// The d row has no flag to set; b and y take no value and lead straight back to ExpectOption.
const OptionRow kOptionTable[] = {
    {'d', nullptr, ExpectDeviceNumber, &S::DeviceNumber, nullptr},
    {'b', &S::BatchMode, ExpectOption, nullptr, nullptr},
    {'f', &S::WorkingFrequencyGiven, ExpectFrequency, &S::WorkingFrequency, nullptr},
    {'p', &S::PhaseAngleGiven, ExpectPhaseAngle, &S::PhaseAngle, nullptr},
    {'s', &S::RampStartGiven, ExpectRampStart, &S::RampStart, nullptr},
    {'e', &S::RampEndGiven, ExpectRampEnd, &S::RampEnd, nullptr},
    {'a', &S::PhaseAngleStepGiven, ExpectStep, &S::PhaseAngleStep, nullptr},
    {'c', &S::PhaseAngleStepTwoGiven, ExpectStepTwo, &S::PhaseAngleStepTwo, nullptr},
    {'t', &S::DwellTimeGiven, ExpectDwell, &S::DwellTime, nullptr},
    {'r', &S::DwellTimeTwoGiven, ExpectDwellTwo, &S::DwellTimeTwo, nullptr},
    {'i', &S::IdleTimeGiven, ExpectIdle, &S::IdleTime, nullptr},
    {'h', &S::HoldTimeGiven, ExpectHold, &S::HoldTime, nullptr},
    {'g', &S::RampModeGiven, ExpectRampMode, &S::RampMode, nullptr},
    {'x', &S::ProfileModeGiven, ExpectProfileMode, &S::ProfileMode, nullptr},
    {'v', &S::ProfileElementGiven, ExpectProfileIndex, &S::ProfileIndex, &S::ProfileValue},
    {'y', &S::SaveGiven, ExpectOption, nullptr, nullptr},
};

const int kOptionCount = sizeof(kOptionTable) / sizeof(kOptionTable[0]);

namespace {

template <typename Char>
const OptionRow* FindOptionIn(const Char* textAfterDash) {
    // Only a single character can match: a lone dash leaves empty text, and "dx" is too long.
    if (textAfterDash[0] == 0 || textAfterDash[1] != 0) {
        return nullptr;
    }
    for (const OptionRow& row : kOptionTable) {
        if (textAfterDash[0] == static_cast<Char>(row.letter)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const OptionRow* FindOption(const wchar_t* textAfterDash) {
    return FindOptionIn(textAfterDash);
}

const OptionRow* FindOption(const char* textAfterDash) {
    return FindOptionIn(textAfterDash);
}

ParseState SelectOption(const OptionRow& row) {
    if (row.given != nullptr) {
        g_RunSettings.*row.given = true;
    }
    return row.next;
}

// Call only while a value is pending; b and y have no value member to write through.
ParseState StoreValue(const OptionRow& row, ParseState pending, int32_t value) {
    // For v, the first value arrives in ExpectProfileIndex and fills ProfileIndex; the second
    // arrives in ExpectProfileValue, differs from row.next and fills ProfileValue.
    if (pending == row.next) {
        g_RunSettings.*row.value = value;
        return row.second != nullptr ? ExpectProfileValue : ExpectOption;
    }
    g_RunSettings.*row.second = value;
    return ExpectOption;
}
