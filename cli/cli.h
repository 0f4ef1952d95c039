// The command line: run settings, the option table, both rule sets and the usage screen.
#ifndef QRT_CLI_H
#define QRT_CLI_H

#include <cstddef>
#include <cstdint>

// What the command line asked for. Each settable parameter has a value and a flag that its
// option letter sets; the values start at the device's customary defaults.
struct RunSettings {
    int32_t DeviceNumber = 0;
    int32_t WorkingFrequency = 10000;  // 100 kHz units
    int32_t PhaseAngle = 0;
    int32_t RampStart = 0;
    int32_t RampEnd = 90;
    int32_t PhaseAngleStep = 1;
    int32_t PhaseAngleStepTwo = 1;
    int32_t DwellTime = 1000;  // milliseconds
    int32_t DwellTimeTwo = 100;
    int32_t IdleTime = 200;
    int32_t HoldTime = 10;
    int32_t RampMode = 0;
    int32_t ProfileMode = 0;
    int32_t ProfileIndex = 0;
    int32_t ProfileValue = 0;

    bool BatchMode = false;
    bool WorkingFrequencyGiven = false;
    bool PhaseAngleGiven = false;
    bool RampStartGiven = false;
    bool RampEndGiven = false;
    bool PhaseAngleStepGiven = false;
    bool PhaseAngleStepTwoGiven = false;
    bool DwellTimeGiven = false;
    bool DwellTimeTwoGiven = false;
    bool IdleTimeGiven = false;
    bool HoldTimeGiven = false;
    bool RampModeGiven = false;
    bool ProfileModeGiven = false;
    bool ProfileElementGiven = false;
    bool SaveGiven = false;
};

// The one record of the run, written by the parser and read by the main flow.
extern RunSettings g_RunSettings;

// Which argument the parser expects next.
enum ParseState : int32_t {
    ExpectOption = 0,
    ExpectDeviceNumber = 1,
    ExpectFrequency = 2,
    ExpectRampStart = 3,
    ExpectRampEnd = 4,
    ExpectStep = 5,
    ExpectStepTwo = 6,
    ExpectDwell = 7,
    ExpectDwellTwo = 8,
    ExpectIdle = 9,
    ExpectPhaseAngle = 10,
    ExpectHold = 11,
    ExpectRampMode = 12,
    ExpectProfileMode = 13,
    ExpectProfileIndex = 14,
    ExpectProfileValue = 15,
};

// One option letter with everything that follows from it.
struct OptionRow {
    char letter;
    bool RunSettings::*given;      // nullptr: the option has no flag
    ParseState next;               // ExpectOption: the option takes no value
    int32_t RunSettings::*value;   // field of the (first) value
    int32_t RunSettings::*second;  // field of a second value, or nullptr
};

// Tried in order; the first equal letter wins. Shared by both rule sets.
extern const OptionRow kOptionTable[];
extern const int kOptionCount;

// The row of the one-character option text, or nullptr when it names no option.
const OptionRow* FindOption(const wchar_t* textAfterDash);
const OptionRow* FindOption(const char* textAfterDash);

// Sets the row's flag and returns the state its option leads to.
ParseState SelectOption(const OptionRow& row);

// Stores an already converted value of row's option, pending in the given state (the row's
// next state, or ExpectProfileValue for the second value of -v), and returns the state that
// follows it.
ParseState StoreValue(const OptionRow& row, ParseState pending, int32_t value);

// Lenient decimal conversion: leading blanks, one optional sign, then digits up to the first
// other character; 0 when there are none. Values beyond 32 bits saturate. The wide reading
// takes the digits of every set DecimalDigitValue knows, as Windows' _wtoi does; the narrow
// one takes 0 to 9 only.
int32_t LenientToInt(const wchar_t* text);
int32_t LenientToInt(const char* text);

// The value 0 to 9 of a decimal digit, or -1 for any other character: a wide character of
// one of the Unicode digit sets Windows' runtime reads as digits, a narrow one of 0 to 9.
int DecimalDigitValue(wchar_t c);
int DecimalDigitValue(char c);

// Hertz text to 100 kHz units, for both rule sets: read and divided in double precision,
// truncated toward zero; text that is no number and NaN give 0, quotients beyond 32 bits
// saturate.
int32_t FrequencyFromHertz(const wchar_t* text);
int32_t FrequencyFromHertz(const char* text);

// A zero-terminated string on the C library's heap that grows as characters are appended:
// the parser copies each argument into one and releases it before the next.
template <typename Char>
struct GrowableText {
    Char* chars = nullptr;  // nullptr until the first character or reservation
    size_t length = 0;      // characters before the terminator
    size_t capacity = 0;    // characters that fit before the terminator
};
typedef GrowableText<wchar_t> WideText;
typedef GrowableText<char> NarrowText;

// Makes room for at least length characters and the terminator; false when the heap has
// none, the text left as it was.
bool ReserveText(WideText& text, size_t length);
bool ReserveText(NarrowText& text, size_t length);

// Appends one character, growing the buffer when it is full; false when the heap has none.
bool AppendText(WideText& text, wchar_t c);
bool AppendText(NarrowText& text, char c);

// Appends a zero-terminated string, making room for all of it at once; false when the heap
// has none.
bool AppendChars(WideText& text, const wchar_t* chars);
bool AppendChars(NarrowText& text, const char* chars);

// Frees the buffer and leaves the text empty.
void ReleaseText(WideText& text);
void ReleaseText(NarrowText& text);

// Lower-cases A to Z only, whatever the locale would say about other characters.
void LowerAscii(wchar_t* text);
void LowerAscii(char* text);

// Decodes UTF-8 into wide characters appended to text; each byte that starts no valid
// sequence becomes U+FFFD. False when the heap has no room for the result.
bool DecodeUtf8(const char* bytes, WideText& text);

// Arguments as the entry point of the wide program receives them: UTF-16 on Windows,
// UTF-8 bytes elsewhere, decoded one at a time as the parser copies them.
#ifdef _WIN32
typedef wchar_t NativeArgChar;
#else
typedef char NativeArgChar;
#endif

// The wide rules: reads the arguments into g_RunSettings. False means the usage screen has
// been printed and the run is to end. An argument that finds no room on the heap ends the
// run the same way, before any device is touched.
bool ParseCommandLine(int argc, NativeArgChar** argv);

// The legacy rules, over narrow arguments; same contract.
bool ParseLegacyCommandLine(int argc, char** argv);

// Prints the usage screen.
void PrintUsage();

// The loop of both rule sets: copies each argument onto the heap with copy, lower-cases it and
// hands it to take, releasing the copy before the next; a value still pending at the end is
// refused. False: the usage screen has been printed.
template <typename Char, typename Arg>
bool TakeArguments(int argc, Arg** argv, bool (*copy)(const Arg*, GrowableText<Char>&),
                   bool (*take)(const Char*, ParseState&, const OptionRow*&)) {
    ParseState state = ExpectOption;
    const OptionRow* option = nullptr;
    for (int i = 1; i < argc; ++i) {
        GrowableText<Char> argument;
        bool accepted = copy(argv[i], argument);
        if (accepted) {
            LowerAscii(argument.chars);
            accepted = take(argument.chars, state, option);
        } else {
            PrintUsage();  // no room on the heap for the copy
        }
        ReleaseText(argument);
        if (!accepted) {
            return false;
        }
    }
    if (state != ExpectOption) {
        PrintUsage();
        return false;
    }
    return true;
}

#endif  // QRT_CLI_H
