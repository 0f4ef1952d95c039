/*
 * Pins the whole usage screen by comparing the captured output of PrintUsage with a literal copy,
 * so that a change in wording, spacing or line order fails the test.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(PrintUsage, PrintsTheScreenByteForByte) {
    // Adjacent literals join into one string without a separator. The -t and -v entries are each
    // split over two literals, so only the second half ends in a newline. Spacing counts as well:
    // -i, -h and -v use tabs where the other options use spaces, and the sweep heading ends with a
    // space before its newline.
    const std::string expected =
        "QRT Test\n"
        "\n"
        "Hit CTRL+C to exit\n"
        "\n"
        " --- Overall modes and device selection. Defaults to all devices ---\n"
        " This version controls the first Ostrel Digital Phase Shifter it finds\n"
        " Each command can only appear once on the command line\n"
        "  -b        Batch mode, exit after sending device commands\n"
        "  -d        Device Number -- 1 to NDevices\n"
        "\n"
        " --- Commands to set parameters and start sweep --- \n"
        "  -f nn     Set working frequency, nn is frequency in 1 Hz (1.0e9 for 1GHz) units\n"
        "  -p nn     Set phase angle, nn is in degrees,\n"
        "  -s nn     Set phase ramp start value, nn is start phase shift in degrees\n"
        "  -e nn     Set phase ramp end value, nn is end phase shift in degrees\n"
        "  -a nn     Set the phase angle change at each step in section one, nn is in degrees.\n"
        "  -c nn     Set the phase angle change at each step in section two, nn is in degrees.\n"
        "  -t nn     Set the dwell time at each step in section one, or in a profile, nn is "
        "time in ms.\n"
        "  -r nn     Set the dwell time at each step in section two, nn is time in ms.\n"
        "  -i nn\t\tSet the idle time between ramps or profiles, nn is time in ms.\n"
        "  -h nn\t\tSet the hold time between ramp section one and two, nn is time in ms.\n"
        "  -g n      Start a ramp, 1 = once upwards, 2 = continuous upwards\n"
        "             5 = once down, 6 = continuous down, 0 = end sweep\n"
        "             17 = single bi-directional sweep, 18 = continuous bi-directional sweep\n"
        "\n"
        "  -v i nn\tSet an element in the profile, i is the index, 0 to 49 and nn is the "
        "phase angle\n"
        "  -x n      Start a profile, 1 = once, 2 = repeating, 0 to stop\n"
        "  -y        Write user settings to flash\n"
        "\n";
    std::string printed = UsageText();
    EXPECT_EQ(printed, expected);
    // Blank lines count, and the two split entries count once each, so 31 literals give 29
    // newlines. Adding or removing a line of the screen means updating this number along with the
    // text above.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 29);
}

}  // namespace
