// Both rule sets over the same command lines, compared as whole records.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "test_support.h"

namespace {

// What the parser writes: nothing, the usage screen alone, or the usage screen after an error
// line.
enum Printed { Nothing, Usage, ErrorAndUsage };

// The expected result of one rule set. A rejected line needs an expect function too, because
// options read before the error keep their effect.
struct Outcome {
    bool accepted;
    Printed printed;
    std::function<void(RunSettings&)> expect;  // applied to a fresh record
};

struct ParseCase {
    std::vector<std::string> args;
    Outcome wide;
    Outcome legacy;
};

const auto kUnchanged = [](RunSettings&) {};

// The brackets make empty arguments visible: "-p" with an empty value reads "[-p] [] ".
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += "[" + arg + "] ";
    }
    return text;
}

// Builds the expected record from the defaults and compares it with the global settings that run
// filled in. This works only when run starts from the defaults as well.
void Check(bool (*run)(const std::vector<std::string>&, std::string&), const ParseCase& c,
           const Outcome& outcome) {
    std::string output;
    bool accepted = run(c.args, output);
    RunSettings expected;
    outcome.expect(expected);
    EXPECT_EQ(accepted, outcome.accepted);
    // Comparing the description of the whole record also catches a field that changed but should
    // not have.
    EXPECT_EQ(Describe(g_RunSettings), Describe(expected));
    std::string error = "\n *** Error in command line syntax *** \n";
    std::string printed = outcome.printed == Nothing ? ""
                          : outcome.printed == Usage ? UsageText()
                                                     : error + UsageText();
    EXPECT_EQ(output, printed);
}

void RunCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        {
            SCOPED_TRACE("wide rules");
            Check(RunWideParser, c, c.wide);
        }
        {
            SCOPED_TRACE("legacy rules");
            Check(RunLegacyParser, c, c.legacy);
        }
    }
}

// A dash-led value makes the legacy rules reject the line with the option's flag set and
// the field untouched.
Outcome LegacyOutcome(const std::string& value, std::function<void(RunSettings&)> expect) {
    // An empty value does not start with a dash, so it counts as accepted; testing for it first
    // also keeps value[0] meaningful.
    if (value.empty() || value[0] != '-') {
        return {true, Nothing, expect};
    }
    // Applies the full expectation, then puts the value field back to its default so that only the
    // flag remains. Just these two fields are restored, so the helper serves -h and -f; another
    // option would need its field added here.
    return {false, Usage, [expect](RunSettings& s) {
                RunSettings fresh;
                expect(s);
                s.HoldTime = fresh.HoldTime;
                s.WorkingFrequency = fresh.WorkingFrequency;
            }};
}

// Where the rule sets agree, one outcome serves both.
ParseCase Both(std::vector<std::string> args, Outcome outcome) {
    return {std::move(args), outcome, outcome};
}

Outcome Accepted(std::function<void(RunSettings&)> expect) {
    return {true, Nothing, expect};
}

// Covers what both rule sets share: upper-case letters work like lower-case ones, a repeated
// option keeps its last value, and -v takes an index followed by an element value.
TEST(ParseCommandLine, AcceptsOptionsAndValuesAlikeInBothRuleSets) {
    RunCases({
        Both({}, Accepted(kUnchanged)),
        Both({"-d", "2", "-g", "1", "-b"}, Accepted([](RunSettings& s) {
                 // The device number and batch mode have no "given" flag among the expected
                 // changes, unlike the ramp mode.
                 s.DeviceNumber = 2;
                 s.RampMode = 1;
                 s.RampModeGiven = true;
                 s.BatchMode = true;
             })),
        Both({"-D", "2", "-P", "7"}, Accepted([](RunSettings& s) {
                 s.DeviceNumber = 2;
                 s.PhaseAngle = 7;
                 s.PhaseAngleGiven = true;
             })),
        Both({"-p", "10", "-p", "20"}, Accepted([](RunSettings& s) {
                 s.PhaseAngle = 20;
                 s.PhaseAngleGiven = true;
             })),
        Both({"-v", "3", "45"}, Accepted([](RunSettings& s) {
                 s.ProfileIndex = 3;
                 s.ProfileValue = 45;
                 s.ProfileElementGiven = true;
             })),
    });
}

// The numbers 1 to 14 are all different, so two options that wrote to each other's field would
// show up.
TEST(ParseCommandLine, EveryOptionReachesItsOwnField) {
    auto all = [](RunSettings& s) {
        // The frequency is given in hertz and stored in units of 100 kHz: 1e9 / 100000 = 10000.
        s.WorkingFrequency = 10000;
        s.PhaseAngle = 1;
        s.RampStart = 2;
        s.RampEnd = 3;
        s.PhaseAngleStep = 4;
        s.PhaseAngleStepTwo = 5;
        s.DwellTime = 6;
        s.DwellTimeTwo = 7;
        s.IdleTime = 8;
        s.HoldTime = 9;
        s.RampMode = 10;
        s.ProfileMode = 11;
        s.ProfileIndex = 12;
        s.ProfileValue = 13;
        s.DeviceNumber = 14;
        s.BatchMode = s.WorkingFrequencyGiven = s.PhaseAngleGiven = s.RampStartGiven = true;
        s.RampEndGiven = s.PhaseAngleStepGiven = s.PhaseAngleStepTwoGiven = true;
        s.DwellTimeGiven = s.DwellTimeTwoGiven = s.IdleTimeGiven = s.HoldTimeGiven = true;
        s.RampModeGiven = s.ProfileModeGiven = s.ProfileElementGiven = s.SaveGiven = true;
    };
    RunCases({
        {{"-y", "-f", "1e9", "-p", "1",  "-s", "2",  "-e", "3",  "-a", "4",
          "-c", "5",  "-t",  "6",  "-r", "7",  "-i", "8",  "-h", "9",  "-g",
          "10", "-x", "11",  "-v", "12", "13", "-d", "14", "-b"},
         {true, Nothing, all},
         {true, Nothing, all}},
    });
}

// Both rule sets answer these lines with the usage screen alone. An option must be a dash and one
// known letter, so "-pp" fails although p is an option.
TEST(ParseCommandLine, RejectsUnknownOptionsAndMissingValuesWithTheUsageScreen) {
    Outcome unchanged = {false, Usage, kUnchanged};
    RunCases({
        Both({"-pp", "30"}, unchanged),
        Both({"-z", "1"}, unchanged),
        Both({"-"}, unchanged),
        // The flag is set when the letter is read, before the value that never comes.
        Both({"-p"}, {false, Usage, [](RunSettings& s) { s.PhaseAngleGiven = true; }}),
        Both({"-v", "1"}, {false, Usage,
                           [](RunSettings& s) {
                               // The index is stored as soon as it is read, so it stays in the
                               // record although the element value is missing.
                               s.ProfileElementGiven = true;
                               s.ProfileIndex = 1;
                           }}),
        // Only A to Z are lower-cased: a dotted capital I or a Kelvin sign is no option.
        Both({"-\xC4\xB0"}, unchanged),
        Both({"-\xE2\x84\xAA"}, unchanged),
        Both({"-\xFF"}, unchanged),
    });
}

TEST(ParseCommandLine, RuleSetsDifferOnDashesStrayValuesAndTheErrorLine) {
    // Called with 0 for the legacy rules on "-p" "-30": the flag is set, but the angle stays at 0.
    auto phase = [](int32_t value) {
        return [value](RunSettings& s) {
            s.PhaseAngle = value;
            s.PhaseAngleGiven = true;
        };
    };
    RunCases({
        {{"-p", "-30"}, {true, Nothing, phase(-30)}, {false, Usage, phase(0)}},
        {{"-v", "5", "-y"},
         {true, Nothing,
          [](RunSettings& s) {
              // The wide rules take "-y" as the element value, so no save flag is expected. The
              // legacy rules refuse it because of the dash.
              s.ProfileIndex = 5;
              s.ProfileElementGiven = true;
          }},
         {false, Usage,
          [](RunSettings& s) {
              s.ProfileIndex = 5;
              s.ProfileElementGiven = true;
          }}},
        {{"-d", "2", "junk", "-b"},
         {false, ErrorAndUsage, [](RunSettings& s) { s.DeviceNumber = 2; }},
         {true, Nothing,
          [](RunSettings& s) {
              // The wide rules stop at "junk" and never reach -b, but keep the device number read
              // before it. The legacy rules skip the stray word and go on to set batch mode.
              s.DeviceNumber = 2;
              s.BatchMode = true;
          }}},
        {{"30"}, {false, ErrorAndUsage, kUnchanged}, {true, Nothing, kUnchanged}},
        {{""}, {false, ErrorAndUsage, kUnchanged}, {true, Nothing, kUnchanged}},
        {{"-y", "3"},
         {false, ErrorAndUsage, [](RunSettings& s) { s.SaveGiven = true; }},
         {true, Nothing, [](RunSettings& s) { s.SaveGiven = true; }}},
        Both({"-p", ""}, Accepted(phase(0))),
    });
}

TEST(ParseCommandLine, IntegerValuesAreLenientAndSaturate) {
    struct Value {
        std::string text;
        int32_t wide;    // QRTTest_64's reading
        int32_t legacy;  // QRT_Test's reading of the same bytes
    };
    std::vector<Value> values = {
        {"12.7", 12, 12},
        {"abc", 0, 0},
        {"+5", 5, 5},
        {" \t7x", 7, 7},
        {"0", 0, 0},
        {"2147483647", INT_MAX, INT_MAX},
        {"2147483648", INT_MAX, INT_MAX},
        {"99999999999", INT_MAX, INT_MAX},
        {"12345678901234567890", INT_MAX, INT_MAX},
        {"2147483646", 2147483646, 2147483646},
        {"-2147483647", -2147483647, -2147483647},  // next to the bound: one off would saturate it
        {"-2147483648", INT_MIN, INT_MIN},
        {"-2147483649", INT_MIN, INT_MIN},
        {"+-3", 0, 0},
        // The wide rules read every digit set of Windows' _wtoi: the first and last of
        // each, sets mixed in one number, a sign and blanks before them. The narrow rules
        // read 0 to 9 only (on Windows the system hands QRT_Test such digits converted).
        {"\xEF\xBC\x93", 3, 0},                          // full-width 3
        {"\xEF\xBC\x94\xEF\xBC\x95", 45, 0},             // full-width 45
        {"-\xEF\xBC\x91\xEF\xBC\x99x", -19, 0},          // -, full-width 1 9, x
        {" +\xEF\xBC\x90\xEF\xBC\x99", 9, 0},            // full-width 0 9
        {"\xD9\xA0\xD9\xA9", 9, 0},                      // Arabic-Indic 0 9
        {"\xDB\xB0\xDB\xB9", 9, 0},                      // Extended Arabic-Indic 0 9
        {"\xE0\xA5\xA6\xE0\xA5\xAF", 9, 0},              // Devanagari 0 9
        {"\xE0\xA7\xA6\xE0\xA7\xAF", 9, 0},              // Bengali 0 9
        {"\xE0\xA9\xA6\xE0\xA9\xAF", 9, 0},              // Gurmukhi 0 9
        {"\xE0\xAB\xA6\xE0\xAB\xAF", 9, 0},              // Gujarati 0 9
        {"\xE0\xAD\xA6\xE0\xAD\xAF", 9, 0},              // Oriya 0 9
        {"\xE0\xB1\xA6\xE0\xB1\xAF", 9, 0},              // Telugu 0 9
        {"\xE0\xB3\xA6\xE0\xB3\xAF", 9, 0},              // Kannada 0 9
        {"\xE0\xB5\xA6\xE0\xB5\xAF", 9, 0},              // Malayalam 0 9
        {"\xE0\xB9\x90\xE0\xB9\x99", 9, 0},              // Thai 0 9
        {"\xE0\xBB\x90\xE0\xBB\x99", 9, 0},              // Lao 0 9
        {"\xE0\xBC\xA0\xE0\xBC\xA9", 9, 0},              // Tibetan 0 9
        {"\xE1\x81\x80\xE1\x81\x89", 9, 0},              // Myanmar 0 9
        {"\xE1\x9F\xA0\xE1\x9F\xA9", 9, 0},              // Khmer 0 9
        {"\xE1\xA0\x90\xE1\xA0\x99", 9, 0},              // Mongolian 0 9
        {"1\xD9\xA2\xE0\xA5\xA9\xEF\xBC\x94", 1234, 1},  // 1, Arabic-Indic 2, ...
        {"\xEF\xBC\x92\xEF\xBC\x91\xEF\xBC\x94\xEF\xBC\x97\xEF\xBC\x94\xEF\xBC\x98"
         "\xEF\xBC\x93\xEF\xBC\x96\xEF\xBC\x94\xEF\xBC\x98",
         INT_MAX, 0},  // full-width 2147483648
        // Next to a set, and digits of sets Windows' runtime does not read: no digit.
        {"\xEF\xBC\x8F", 0, 0},      // U+FF0F, before the full-width zero
        {"\xEF\xBC\x9A", 0, 0},      // U+FF1A, after the full-width nine
        {"\xD9\x9F", 0, 0},          // U+065F, before the Arabic-Indic zero
        {"\xDB\xBA", 0, 0},          // U+06FA, after the Extended Arabic-Indic nine
        {"\xE1\xA5\x86", 0, 0},      // U+1946, Limbu zero
        {"\xE1\xA7\x90", 0, 0},      // U+19D0, New Tai Lue zero
        {"\xF0\x9D\x9F\x8E", 0, 0},  // U+1D7CE, mathematical bold zero
        {"\xC2\xB2", 0, 0},          // U+00B2, superscript two
        {"\xE2\x91\xA0", 0, 0},      // U+2460, circled one
        // Only the digits changed: a full-width sign or blank still stops the reading.
        {"\xEF\xBC\x8D\xEF\xBC\x93", 0, 0},  // full-width minus, full-width 3
        {"\xE3\x80\x80\xEF\xBC\x93", 0, 0},  // ideographic space, full-width 3
    };
    for (const Value& v : values) {
        auto hold = [](int32_t value) {
            return [value](RunSettings& s) {
                s.HoldTime = value;
                s.HoldTimeGiven = true;
            };
        };
        // The legacy rules never take a value that starts with a dash, so its converter
        // is checked on its own as well.
        EXPECT_EQ(LenientToInt(v.text.c_str()), v.legacy) << v.text;
        RunCases({{{"-h", v.text}, Accepted(hold(v.wide)), LegacyOutcome(v.text, hold(v.legacy))}});
    }
}

TEST(ParseCommandLine, OnlyIntegerFieldsReadOtherDigitSets) {
    // A full-width digit is no option letter, and the frequency stays the runtime's real
    // number reader's, which knows 0 to 9 only.
    RunCases({
        Both({"-\xEF\xBC\x92"}, {false, Usage, kUnchanged}),
        {{"-d", "\xEF\xBC\x92", "-p", "45"},
         Accepted([](RunSettings& s) {
             s.DeviceNumber = 2;
             s.PhaseAngle = 45;
             s.PhaseAngleGiven = true;
         }),
         Accepted([](RunSettings& s) {
             s.PhaseAngle = 45;
             s.PhaseAngleGiven = true;
         })},
        {{"-v", "\xD9\xA3", "\xE0\xB9\x95\xE0\xB9\x90"},
         Accepted([](RunSettings& s) {
             s.ProfileIndex = 3;
             s.ProfileValue = 50;
             s.ProfileElementGiven = true;
         }),
         Accepted([](RunSettings& s) { s.ProfileElementGiven = true; })},
        Both({"-f",
              "\xEF\xBC\x91"
              "e9"},
             Accepted([](RunSettings& s) {
                 s.WorkingFrequency = 0;
                 s.WorkingFrequencyGiven = true;
             })),
    });
}

// The count is the frequency divided by 100000 and truncated toward zero: 199999.9 gives 1, and
// -2.5e5 gives -2, not -3. The hexadecimal 0x1p20 is 1048576 and gives 10.
TEST(ParseCommandLine, FrequencyIsTheTruncatedCountInBothRuleSets) {
    struct Value {
        std::string text;
        int32_t units;
    };
    // Near the upper end, 214748364699999 / 100000 is 2147483646.99999, which must truncate to
    // 2147483646 and not round up. Infinities and larger values saturate, and nan gives 0.
    std::vector<Value> values = {
        {"1.0e9", 10000},
        // Grid points with no single-precision form, whose nearest float lies just below.
        {"2.45E9", 24500},
        {"2450000000", 24500},
        {"2.17e9", 21700},
        {"2.21e9", 22100},
        {"2.41e9", 24100},
        {"1e5", 1},
        {"100000", 1},
        {"199999.9", 1},
        {"99999", 0},
        {"0.5", 0},
        {"-2.5e5", -2},
        {"-99999", 0},
        {"abc", 0},
        {"nan", 0},
        {"inf", INT_MAX},
        {"-inf", INT_MIN},
        {"1e39", INT_MAX},
        {"-1e39", INT_MIN},
        {"1e300", INT_MAX},
        {"1e-50", 0},
        {"0x1p20", 10},
        // Around the top and the bottom of the field: truncated toward zero, then saturated.
        {"214748364699999", 2147483646},  // single precision rounded this up to 2^31
        {"214748364700000", INT_MAX},
        {"214748364799999", INT_MAX},
        {"214748364800000", INT_MAX},
        {"-214748364799999", -2147483647},
        {"-214748364899999", INT_MIN},
        {"-214748364900000", INT_MIN},
    };
    auto frequency = [](int32_t units) {
        // Captures the count by value, because the returned function outlives this call's
        // parameter.
        return [units](RunSettings& s) {
            s.WorkingFrequency = units;
            s.WorkingFrequencyGiven = true;
        };
    };
    for (const Value& v : values) {
        // The legacy rules never take a value that starts with a dash, so their converter
        // is checked on its own as well.
        EXPECT_EQ(FrequencyFromHertz(v.text.c_str()), v.units) << v.text;
        RunCases({{{"-f", v.text},
                   {true, Nothing, frequency(v.units)},
                   LegacyOutcome(v.text, frequency(v.units))}});
    }
}

// How a person writes a grid frequency in e notation: the count's significant digits with
// one before the point, 24500 as 2.45e9.
std::string ENotation(int32_t units) {
    const std::string digits = std::to_string(units);
    // For "24500" the last nonzero digit is at index 2, so three digits are significant.
    const size_t significant = digits.find_last_not_of('0') + 1;
    std::string text = digits.substr(0, 1);
    if (significant > 1) {
        text += "." + digits.substr(1, significant - 1);
    }
    // The exponent is one less than the number of digits, plus 5 for the 100 kHz unit: "24500"
    // gives 4 + 5 = 9, hence 2.45e9.
    return text + "e" + std::to_string(digits.size() - 1 + 5);
}

TEST(FrequencyFromHertz, EveryGridPointFrom1To40GHzGivesItsExactCount) {
    // These lines check the helper itself first, so a mistake in it is not taken for one in the
    // converter.
    EXPECT_EQ(ENotation(10000), "1e9");
    EXPECT_EQ(ENotation(24500), "2.45e9");
    EXPECT_EQ(ENotation(399999), "3.99999e10");
    EXPECT_EQ(ENotation(400000), "4e10");
    int failures = 0;
    // 10000 and 400000 units are 1 and 40 GHz, both included. The failure limit keeps a broken
    // converter from flooding the output.
    for (int32_t units = 10000; units <= 400000 && failures < 10; ++units) {
        // Each count is tried as plain hertz, by appending five zeros, and in e notation.
        for (const std::string& text : {std::to_string(units) + "00000", ENotation(units)}) {
            // Copying character by character is enough here, as the text holds only ASCII digits,
            // a point and an e.
            const std::wstring wide(text.begin(), text.end());
            const int32_t narrowUnits = FrequencyFromHertz(text.c_str());
            const int32_t wideUnits = FrequencyFromHertz(wide.c_str());
            if (narrowUnits != units || wideUnits != units) {
                ADD_FAILURE() << text << ": narrow " << narrowUnits << ", wide " << wideUnits
                              << ", expected " << units;
                ++failures;  // ten are enough to show the pattern
            }
        }
    }
}

// The bytes 0xFF and 0xFE never occur in valid UTF-8. The value must count as text without digits,
// giving 0 with the flag set, and must not make the parser reject the line.
TEST(ParseCommandLine, InvalidUtf8InAValueIsNoNumberButNoRejection) {
    RunCases({Both({"-h", "\xFF\xFE"}, Accepted([](RunSettings& s) {
                       s.HoldTime = 0;
                       s.HoldTimeGiven = true;
                   }))});
}

TEST(OptionTable, LettersAreUniqueAndEveryValueStateHasItsField) {
    for (int i = 0; i < kOptionCount; ++i) {
        SCOPED_TRACE(std::string(1, kOptionTable[i].letter));
        // Starts after i, so each pair is compared once and no entry with itself.
        for (int j = i + 1; j < kOptionCount; ++j) {
            EXPECT_NE(kOptionTable[i].letter, kOptionTable[j].letter);
        }
        // An entry that leads straight back to expecting an option takes no value and must have no
        // field. Any other entry must have one, since there is a value to store.
        EXPECT_EQ(kOptionTable[i].next == ExpectOption, kOptionTable[i].value == nullptr);
    }
    std::string order;
    for (int i = 0; i < kOptionCount; ++i) {
        order += kOptionTable[i].letter;
    }
    // Pins the table order as well as its contents: adding, removing or moving an option means
    // changing this string too.
    EXPECT_EQ(order, "dbfpseactrihgxvy");
}

}  // namespace
