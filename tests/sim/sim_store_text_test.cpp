// The state file's text: what is written reads back the same, and anything else is refused
// with the line at fault.
#include <algorithm>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_state_text.h"
#include "sim_test_support.h"

namespace {

using StoreTextTest = SimTest;

// A field's value as the state file shows it.
std::string FieldText(const SimField& f, const SimSettings& s) {
    std::string text;
    SimAppendField(text, f, s);
    return text;
}

// Every field of the settings as the state file would show it, and the whole profile (also
// the elements beyond its length), as one list.
std::vector<std::string> Fields(const SimSettings& s) {
    // Each entry carries its key, so a failed comparison of two lists names the setting that
    // differs and not just a value.
    std::vector<std::string> fields;
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        fields.push_back(std::string(kSimFields[i].key) + " = " + FieldText(kSimFields[i], s));
    }
    // This walks the whole array and not just profile_length elements, so a stray value the reader
    // leaves past the end of the profile also fails a comparison.
    for (int32_t element : s.profile) {
        fields.push_back(std::to_string(element));
    }
    return fields;
}

// Every field differs from its neighbours and from zero, so a field lost or swapped shows.
SimSettings Distinct(int32_t base) {
    // The base must leave room for one increment per integer field, and at least one increment
    // must happen before the negation below. So Distinct(2147483600) stays under 2147483647, and
    // Distinct(-2147483647 - 1) has moved off the one int32_t value that cannot be negated.
    SimSettings s{};
    int32_t value = base;
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        const SimField& f = kSimFields[i];
        // A field is reached through a member pointer, either number or flag. The profile has
        // neither, so it falls through both branches here and is filled after the loop.
        if (f.number != nullptr) {
            s.*f.number = value++;
        } else if (f.flag != nullptr) {
            // Flags alternate with the field's index, and bases of different parity give opposite
            // flags. The test against 0 also holds for a negative base, where the remainder is 0
            // or -1.
            s.*f.flag = (base + static_cast<int32_t>(i)) % 2 == 0;
        }
    }
    s.profile_length = 7;
    for (int i = 0; i < 7; ++i) {
        // The elements run downwards from the negated counter, away from the numbers above. With
        // the twelve integer keys that the literal state file below shows, base 100 leaves value
        // at 112 and the elements are -112 to -118. Elements from index 7 on stay 0 from the
        // initialiser.
        s.profile[i] = -value - i;
    }
    return s;
}

// Four records in no order of serial number cover the corners of the format: with and without a
// flash image, both limits of the serial number, an empty and a full profile, and start times
// before and after 1970. They are written, read and compared field by field, then written once
// more.
TEST_F(StoreTextTest, WhatIsWrittenReadsBackTheSame) {
    std::vector<SimRecord> records(4);
    records[0].serial = 10002;
    records[0].stored.settings = Distinct(100);
    records[0].stored.run = SimRun::kRamp;
    records[0].stored.run_started_ms = 1700000000123;
    records[0].stored.has_flash = true;
    records[0].stored.flash = Distinct(200);
    // This is the smallest int32_t. It is spelled as a subtraction because 2147483648 does not fit
    // an int, so a plain minus sign in front of it would work on a wider type.
    records[1].serial = -2147483647 - 1;
    records[1].stored.settings = Distinct(-2147483647 - 1);
    records[1].stored.run = SimRun::kProfileRepeating;
    records[1].stored.run_started_ms = -5;
    records[2].serial = 2147483647;
    records[2].stored.settings = Distinct(2147483600);
    // A full profile: elements 7 to 48 are zeros that now lie inside the length and must be
    // written, and the last one holds the largest int32_t.
    records[2].stored.settings.profile_length = kSimProfileSize;
    records[2].stored.settings.profile[49] = 2147483647;
    records[2].stored.run = SimRun::kProfileOnce;
    // The latest start the reader takes. One more, 100000000000000001, is refused as out of range
    // in RefusesAnythingElseNamingTheLine.
    records[2].stored.run_started_ms = 100000000000000000;
    records[3].serial = 0;
    records[3].stored.settings = Distinct(5);
    // The shortest profile, written as a key with nothing after its equals sign. The elements
    // Distinct set have to be cleared as well, because Fields compares them whatever the length.
    records[3].stored.settings.profile_length = 0;
    for (int32_t& element : records[3].stored.settings.profile) {
        element = 0;  // elements past the length are never written, so they read back as 0
    }
    records[3].stored.has_flash = true;
    records[3].stored.flash = Distinct(6);

    const std::string text = SimFormatState(records);
    std::vector<SimRecord> back;
    std::string error;
    // The second argument is the name that error messages start with. The empty list means no
    // devices to take power-on settings from, and none are needed, since the writer puts down
    // every key.
    ASSERT_TRUE(SimParseState(text, "state", {}, &back, &error)) << error;
    ASSERT_EQ(back.size(), records.size());
    // Written in order of serial number.
    const std::vector<size_t> order = {1, 3, 0, 2};
    // The serial numbers in ascending order are -2147483648, 0, 10002 and 2147483647, which are
    // records 1, 3, 0 and 2. So back[i] is compared with records[order[i]].
    for (size_t i = 0; i < order.size(); ++i) {
        const SimRecord& want = records[order[i]];
        SCOPED_TRACE(want.serial);
        EXPECT_EQ(back[i].serial, want.serial);
        EXPECT_EQ(Fields(back[i].stored.settings), Fields(want.stored.settings));
        EXPECT_EQ(back[i].stored.run, want.stored.run);
        EXPECT_EQ(back[i].stored.run_started_ms, want.stored.run_started_ms);
        EXPECT_EQ(back[i].stored.has_flash, want.stored.has_flash);
        // A flash image that is not there is not written, so its contents are compared only when
        // has_flash is set.
        if (want.stored.has_flash) {
            EXPECT_EQ(Fields(back[i].stored.flash), Fields(want.stored.flash));
        }
    }
    // Writing what was read must give the same bytes, so loading and saving a file without a
    // change leaves it as it was.
    EXPECT_EQ(SimFormatState(back), text);
}

// A state file written out by hand as simulator/README.md describes it, held literally: it
// reads as the records below, set field by field, and those records write exactly it.
TEST_F(StoreTextTest, ALiteralStateFileReadsAndWritesAsDocumented) {
    // Writing must match this byte for byte, so it fixes the comment lines, the blank lines, the
    // order of the keys and a device's flash section right after its live one. Device 10001 has a
    // flash image and 10002 has none. Values include both limits of int32_t and a start before
    // 1970.
    const std::string text =
        "ostrel-sim-state 1\n"
        "# The simulated phase shifters by serial number: live settings, what plays since when\n"
        "# (milliseconds since 1970) and the flash image. Delete the file to reset them all.\n"
        "\n"
        "[device 10001]\n"
        "frequency = 24500\n"
        "phase = 45\n"
        "ramp_start = 0\n"
        "ramp_end = 90\n"
        "step = 1\n"
        "step_two = 1\n"
        "dwell = 1000\n"
        "dwell_two = 100\n"
        "profile_dwell = 1000\n"
        "hold = 10\n"
        "idle = 200\n"
        "profile_idle = 200\n"
        "ramp_upwards = true\n"
        "ramp_continuous = false\n"
        "ramp_bidirectional = false\n"
        "profile = 0 0 0 0 0 0 0 90\n"
        "running = ramp\n"
        "started = 1734839000123\n"
        "\n"
        "[flash 10001]\n"
        "frequency = 24500\n"
        "phase = 0\n"
        "ramp_start = 0\n"
        "ramp_end = 90\n"
        "step = 1\n"
        "step_two = 1\n"
        "dwell = 1000\n"
        "dwell_two = 100\n"
        "profile_dwell = 1000\n"
        "hold = 10\n"
        "idle = 200\n"
        "profile_idle = 200\n"
        "ramp_upwards = true\n"
        "ramp_continuous = false\n"
        "ramp_bidirectional = false\n"
        "profile =\n"
        "\n"
        "[device 10002]\n"
        "frequency = -7\n"
        "phase = 719\n"
        "ramp_start = 2\n"
        "ramp_end = 360\n"
        "step = 5\n"
        "step_two = 10\n"
        "dwell = 500\n"
        "dwell_two = 50\n"
        "profile_dwell = 2147483647\n"
        "hold = 20\n"
        "idle = 1000\n"
        "profile_idle = -2147483648\n"
        "ramp_upwards = false\n"
        "ramp_continuous = true\n"
        "ramp_bidirectional = true\n"
        "profile = -1 5\n"
        "running = profile_repeating\n"
        "started = -3\n"
        "\n"
        "end\n";
    SimSettings one{};
    one.frequency = 24500;
    one.phase = 45;
    one.ramp_start = 0;
    one.ramp_end = 90;
    one.step = 1;
    one.step_two = 1;
    one.dwell = 1000;
    one.dwell_two = 100;
    one.profile_dwell = 1000;
    one.hold = 10;
    one.idle = 200;
    one.profile_idle = 200;
    one.ramp_upwards = true;
    one.ramp_continuous = false;
    one.ramp_bidirectional = false;
    // Elements 0 to 6 are still 0 from the initialiser, yet they count: the line must read seven
    // zeros and then 90, as the length decides what is written and not the last element that
    // differs from zero.
    one.profile_length = 8;
    one.profile[7] = 90;
    // The flash image differs from the live settings in phase and profile only, so a reader that
    // mixed up the two sections would show there. Element 7 is cleared along with the length
    // because Fields also lists elements past it.
    SimSettings flash = one;
    flash.phase = 0;
    flash.profile_length = 0;
    flash.profile[7] = 0;
    SimSettings two{};
    two.frequency = -7;
    two.phase = 719;
    two.ramp_start = 2;
    two.ramp_end = 360;
    two.step = 5;
    two.step_two = 10;
    two.dwell = 500;
    two.dwell_two = 50;
    two.profile_dwell = 2147483647;
    two.hold = 20;
    two.idle = 1000;
    two.profile_idle = -2147483647 - 1;
    two.ramp_upwards = false;
    two.ramp_continuous = true;
    two.ramp_bidirectional = true;
    two.profile_length = 2;
    two.profile[0] = -1;
    two.profile[1] = 5;
    // The members are given in the order settings, run, start, whether there is a flash image, and
    // the image. Moving members of SimStored would break or change these initialisers.
    const std::vector<SimRecord> want = {
        {10001, SimStored{one, SimRun::kRamp, 1734839000123, true, flash}},
        {10002, SimStored{two, SimRun::kProfileRepeating, -3, false, {}}},
    };

    std::vector<SimRecord> back;
    std::string error;
    ASSERT_TRUE(SimParseState(text, "state", {}, &back, &error)) << error;
    ASSERT_EQ(back.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].serial);
        EXPECT_EQ(back[i].serial, want[i].serial);
        EXPECT_EQ(Fields(back[i].stored.settings), Fields(want[i].stored.settings));
        EXPECT_EQ(back[i].stored.run, want[i].stored.run);
        EXPECT_EQ(back[i].stored.run_started_ms, want[i].stored.run_started_ms);
        EXPECT_EQ(back[i].stored.has_flash, want[i].stored.has_flash);
        // Compared for 10002 too, which has no flash section: the reader must leave the image of
        // such a record all zero.
        EXPECT_EQ(Fields(back[i].stored.flash), Fields(want[i].stored.flash));
    }
    // The records built by hand are written here, not those just read, so a mistake in the reader
    // cannot be hidden by a matching one in the writer.
    EXPECT_EQ(SimFormatState(want), text);
}

// The store writes only when a record changed, judged by SimStoredEqual: it must tell apart
// exactly what the file would tell apart.
TEST_F(StoreTextTest, RecordsAreEqualExactlyWhenTheyWouldBeWrittenAlike) {
    // has_flash stays false while flash is filled in, so a change to an image that does not count
    // can be tried.
    SimStored base{};
    base.settings = Distinct(10);
    base.flash = Distinct(60);
    struct Case {
        const char* what;
        void (*change)(SimStored&);
        bool equal;             // to a record without a flash image
        bool equal_with_flash;  // to one with
    };
    // Each case makes one change, and the two results say whether the record still equals the one
    // it came from. The profile is 7 long, so element 6 is the last that counts and element 7 the
    // first that does not. Setting has_flash alters a record without an image but changes nothing
    // in one that has it, hence false and then true.
    const std::vector<Case> cases = {
        {"nothing", [](SimStored&) {}, true, true},
        {"frequency", [](SimStored& st) { st.settings.frequency += 1; }, false, false},
        {"profile idle", [](SimStored& st) { st.settings.profile_idle += 1; }, false, false},
        {"a ramp flag",
         [](SimStored& st) { st.settings.ramp_bidirectional = !st.settings.ramp_bidirectional; },
         false, false},
        {"a profile element", [](SimStored& st) { st.settings.profile[6] += 1; }, false, false},
        {"an element beyond the length", [](SimStored& st) { st.settings.profile[7] += 1; }, true,
         true},
        {"the profile length", [](SimStored& st) { st.settings.profile_length = 6; }, false, false},
        {"what plays", [](SimStored& st) { st.run = SimRun::kProfileOnce; }, false, false},
        {"since when", [](SimStored& st) { st.run_started_ms = 5; }, false, false},
        {"a flash that is not there", [](SimStored& st) { st.flash.phase += 1; }, true, false},
        {"the flash being there", [](SimStored& st) { st.has_flash = true; }, false, true},
        {"a flash that is there",
         [](SimStored& st) {
             st.has_flash = true;
             st.flash.hold += 1;
         },
         false, false},
    };
    SimStored withFlash = base;
    withFlash.has_flash = true;
    for (const SimStored& from : {base, withFlash}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (from.has_flash ? ", with flash" : ""));
            SimStored changed = from;
            c.change(changed);
            const bool equal = from.has_flash ? c.equal_with_flash : c.equal;
            // Both records get the same serial number, so only the stored part can make the texts
            // differ.
            const bool sameText =
                SimFormatState({SimRecord{1, from}}) == SimFormatState({SimRecord{1, changed}});
            // Function and text are each held against the expected result and not just against
            // each other, so the test also fails if both go wrong in the same way. A field added
            // to the file has to be added to SimStoredEqual too.
            EXPECT_EQ(SimStoredEqual(from, changed), equal);
            EXPECT_EQ(sameText, equal);
        }
    }
}

// The reader is more lenient than the writer: what people and editors do to a file must not make
// it unreadable, as long as its meaning is clear.
TEST_F(StoreTextTest, AcceptsNoDevicesCommentsCrlfAndSectionsInAnyOrder) {
    // Every field once, the profile with odd blanks between its elements.
    SimSettings settings = Distinct(1);
    // The body of a section, used for both [device 7] and [flash 7], since the two share all keys
    // of the field table. Only running and started belong to the device section alone.
    std::string device;
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        const SimField& f = kSimFields[i];
        device += std::string(f.key) + " = " +
                  (f.number == nullptr && f.flag == nullptr ? "1  -2\t3" : FieldText(f, settings)) +
                  "\n";
    }
    const std::string head = "ostrel-sim-state 1\n";
    struct Case {
        std::string text;
        size_t records;
    };
    // The first three cases hold no device: the last line may lack its line end, and blank lines
    // and comments may stand before the end line, blank lines also after it. The fourth puts the
    // flash section ahead of its device and a comment behind a header. The fifth has Windows line
    // ends in places, blanks inside the brackets and started before running.
    const std::vector<Case> cases = {
        {head + "end\n", 0},
        {head + "end", 0},
        {head + "\n# a comment\n   \nend\n\n  \n", 0},
        {head + "[flash 7]\n" + device + "[device 7]  # a comment\n" + device +
             "running = none\nstarted = 0\nend\n",
         1},
        {"ostrel-sim-state 1\r\n[ device  7 ]\r\n" + device +
             "started = 0\r\nrunning = ramp\r\nend\r\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<SimRecord> records;
        std::string error;
        EXPECT_TRUE(SimParseState(c.text, "state", {}, &records, &error)) << error;
        // An assertion that stops the test, because the checks below index records[0].
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 1) {
            // The uneven blanks and the tab in the profile line must give exactly three elements:
            // 1, -2 and 3.
            EXPECT_EQ(records[0].stored.settings.profile_length, 3);
            EXPECT_EQ(records[0].stored.settings.profile[1], -2);
            EXPECT_EQ(records[0].stored.settings.profile_idle, settings.profile_idle);
        }
    }
}

// A file written before a setting existed, or saved by an editor that marks its text as UTF-8,
// is no damaged file: a key a section lacks is the device's power-on setting.
TEST_F(StoreTextTest, AKeyLackingIsThePowerOnSettingAndAByteOrderMarkIsSkipped) {
    SimRecord r{};
    r.serial = 5;
    r.stored.settings = Distinct(1);
    r.stored.run = SimRun::kRamp;
    r.stored.run_started_ms = 1234;
    r.stored.has_flash = true;
    r.stored.flash = Distinct(2);
    const std::string good = SimFormatState({r});
    // Bases 1, 2 and 3 give every integer field a different value in the live settings, the flash
    // image and the power-on settings, so the value read shows which of them it came from.
    const SimSettings power_on = Distinct(3);
    // Serial 5's power-on settings are the first of its devices'; the others are no match.
    std::vector<SimDevice> devices(4);
    for (size_t i = 0; i < devices.size(); ++i) {
        // The serial numbers come out as 0, 5, 5 and 3. Only the device at index 1 carries
        // power_on, so taking the second match, or a device by its position, gives other values.
        devices[i].serial = i == 1 || i == 2 ? 5 : static_cast<int32_t>(i);
        devices[i].defaults = i == 1 ? power_on : Distinct(50 + static_cast<int32_t>(i));
    }
    // Each key dropped from both sections in turn.
    for (size_t i = 0; i <= kSimFieldCount + 1; ++i) {
        // The two rounds past the end of the field table drop running and started, which are keys
        // of the section but not fields of the settings.
        const std::string key = i < kSimFieldCount    ? std::string(kSimFields[i].key)
                                : i == kSimFieldCount ? "running"
                                                      : "started";
        SCOPED_TRACE(key);
        std::string text = good;
        // The line end in front and the equals sign behind make the match exact: idle does not hit
        // profile_idle, nor step hit step_two. The loop runs until the key is gone from the device
        // and flash sections alike.
        for (size_t at = text.find("\n" + key + " ="); at != std::string::npos;
             at = text.find("\n" + key + " =")) {
            // Takes out the line with its own line end but keeps the one before it, which the next
            // search needs. In "\nphase = 2\n" with at = 0, the next line end is at 10, so 10
            // characters go from position 1 and one line end is left.
            text.erase(at + 1, text.find('\n', at + 1) - at);
        }
        ASSERT_EQ(text.find("\n" + key + " ="), std::string::npos);
        std::vector<SimRecord> back;
        std::string error;
        ASSERT_TRUE(SimParseState(text, "state", devices, &back, &error)) << error;
        ASSERT_EQ(back.size(), 1u);
        SimStored want = r.stored;
        if (i < kSimFieldCount) {
            // A field missing from the flash section also falls back to the power-on value, not to
            // the live one. Going through the field's text sets one field of any kind without a
            // case for each.
            for (SimSettings* s : {&want.settings, &want.flash}) {
                std::string ignored;
                ASSERT_TRUE(
                    SimReadField(kSimFields[i], FieldText(kSimFields[i], power_on), s, &ignored));
            }
        } else if (i == kSimFieldCount) {
            // The start time is not touched here: with running missing nothing plays, but the
            // written 1234 is still read.
            want.run = SimRun::kNone;
        } else {
            want.run_started_ms = 0;
        }
        EXPECT_TRUE(SimStoredEqual(back[0].stored, want));
    }
    std::vector<SimRecord> back;
    std::string error;
    for (const std::string& mark : {std::string("\xEF\xBB\xBF"), std::string()}) {
        EXPECT_TRUE(SimIsStateText(mark + good));
        ASSERT_TRUE(SimParseState(mark + good, "state", {}, &back, &error)) << error;
        // The mark is accepted on reading but not written again, so a file saved by such an editor
        // loses it the next time it is written.
        EXPECT_EQ(SimFormatState(back), good);
    }
}

// Each case damages a good file in one place and expects the complete message. Line numbers are
// looked up in the good text and not typed in, so the cases survive a new key or another header
// comment.
TEST_F(StoreTextTest, RefusesAnythingElseNamingTheLine) {
    SimRecord r{};
    r.serial = 5;
    r.stored.settings = Distinct(1);
    r.stored.has_flash = true;
    r.stored.flash = Distinct(2);
    const std::string good = SimFormatState({r});
    // A key's line in [device 5] as written.
    auto line = [&](const char* key) {
        return key + std::string(" = ") + FieldText(*SimFindField(key), r.stored.settings);
    };
    // "state:N: " with N the first line that starts with start, plus ahead.
    auto at = [&](const std::string& start, long ahead = 0) {
        long n = 1;
        // Steps from line start to line start and stops at the first match, so a key is found in
        // the device section before the flash section. The start passed in must begin some line of
        // good, since only a match ends the loop. For the profile the whole line is passed, as the
        // bare key would stop at profile_dwell.
        for (size_t i = 0; good.compare(i, start.size(), start) != 0; i = good.find('\n', i) + 1) {
            ++n;
        }
        return "state:" + std::to_string(n + ahead) + ": ";
    };
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        // Reports a search text that no longer occurs in the good file, so a case that has gone
        // stale is named instead of testing an undamaged file unnoticed.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const size_t device_at = good.find("[device 5]");
    // Runs up to the line end just before the flash header, so putting it in front of that header
    // with one more line end gives a second, complete [device 5] whose header stands where [flash
    // 5] was.
    const std::string device_section = good.substr(device_at, good.find("\n[flash") - device_at);
    std::string elements;
    // Fifty elements, the most a profile takes. The -13 that the case adds is the fifty-first.
    for (int i = 0; i < kSimProfileSize; ++i) {
        elements += "1 ";
    }
    // Carries its line end, unlike the two below, so a case can swap the whole line or add another
    // after it.
    const std::string phase = line("phase") + "\n";
    const std::string profile = line("profile");
    const std::string upwards = line("ramp_upwards");
    struct Case {
        std::string text;
        std::string error;
    };
    // Some sizes are exact. Cutting 4 bytes removes "end" and its line end, while cutting 2 leaves
    // "en", which is read as a key without an equals sign. "phase = " and 1017 digits make 1025
    // bytes, one over the limit. Of two byte order marks one is skipped and the other shows up in
    // the message, followed by the 18 characters of the first line. A quoted first line is cut
    // after 40 characters.
    const std::vector<Case> cases = {
        {"", "state: empty"},
        {"garbage\x01\n", "state:1: not a state file of this version: first line 'garbage\\x01'"},
        {"ostrel-sim-state 2\nend\n",
         "state:1: not a state file of this version: first line 'ostrel-sim-state 2'"},
        {std::string(100, 'x'),
         "state:1: not a state file of this version: first line '" + std::string(40, 'x') + "...'"},
        {"ostrel-sim-state 1", "state:1: no end line, the file is cut short"},
        {good.substr(0, good.find("[flash 5]")),
         at("[flash 5]", -1) + "no end line, the file is cut short"},
        {good.substr(0, good.find("started = 0") + 5), at("started") + "missing '='"},
        {good.substr(0, good.size() - 4), at("end", -1) + "no end line, the file is cut short"},
        {good.substr(0, good.size() - 2), at("end") + "missing '='"},
        {replace("end\n", "end\n[device 6]\n"), at("end", 1) + "text after the end line"},
        {replace(phase, phase + "colour = red\n"), at("phase", 1) + "unknown key 'colour'"},
        {replace(phase, phase + "phase = 3\n"), at("phase", 1) + "key 'phase' given twice"},
        {replace("running = none\n", "running = none\nrunning = ramp\n"),
         at("running", 1) + "key 'running' given twice"},
        {replace("[flash 5]\n", "[device 5]\n"), at("[flash 5]") + "[device 5] given twice"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + good,
         "state:1: not a state file of this version: first line '\\xef\\xbb\\xbf" +
             good.substr(0, 18) + "'"},
        {replace(phase, "phase = two\n"),
         at("phase") + "value 'two' of 'phase' is not a decimal integer"},
        // Values the reader of lines as written leaves to the reader of any line.
        {replace(phase, "phase = 7 x\n"),
         at("phase") + "value '7 x' of 'phase' is not a decimal integer"},
        {replace(phase, "phase = \"7\"\n"),
         at("phase") + "value '\\\"7\\\"' of 'phase' is not a decimal integer"},
        {replace(phase, "phase =\n"), at("phase") + "value '' of 'phase' is not a decimal integer"},
        {replace(phase, "phase = -\n"),
         at("phase") + "value '-' of 'phase' is not a decimal integer"},
        {replace(phase, "phase = " + std::string(1017, '1') + "\n"),
         at("phase") + "line longer than 1024 bytes"},
        {replace(phase, "phase = 2147483648\n"),
         at("phase") + "value '2147483648' of 'phase' is out of range -2147483648..2147483647"},
        // 2^64 + 7: no reader may wrap it round to 7.
        {replace(phase, "phase = 18446744073709551623\n"),
         at("phase") +
             "value '18446744073709551623' of 'phase' is out of range -2147483648..2147483647"},
        {replace("started = 0", "started = 100000000000000001"),
         at("started") + "value '100000000000000001' of 'started' is out of range "
                         "-100000000000000000..100000000000000000"},
        {replace(upwards, "ramp_upwards = 1"),
         at("ramp_upwards") + "value '1' of 'ramp_upwards' is neither true nor false"},
        {replace("running = none", "running = fast"),
         at("running") + "value 'fast' of 'running' is unknown"},
        {replace(profile, "profile = " + elements + "-13"),
         at(profile) + "more than 50 profile elements"},
        {replace(profile, "profile = x -13"),
         at(profile) + "value 'x' of 'profile' is not a decimal integer"},
        {replace("[flash 5]", device_section + "\n[flash 5]"),
         at("[flash 5]") + "[device 5] given twice"},
        {replace("[flash 5]\n", "[flash 6]\n"), at("[flash 5]") + "[flash 6] without [device 6]"},
        {replace("[flash 5]\n", "[flash 5]\nrunning = none\n"),
         at("[flash 5]", 1) + "unknown key 'running'"},
        {replace("[device 5]", "[device five]"),
         at("[device 5]") + "bad section header '[device five]'"},
        {replace("[device 5]", "[dev 5]"), at("[device 5]") + "bad section header '[dev 5]'"},
        {replace("[device 5]", "[device 5"), at("[device 5]") + "bad section header '[device 5'"},
        {replace("[device 5]", "[device 2147483648]"),
         at("[device 5]") + "bad section header '[device 2147483648]'"},
        {replace("[device 5]", "[device -2147483649]"),
         at("[device 5]") + "bad section header '[device -2147483649]'"},
        {replace("[device 5]\n", ""), at("[device 5]") + "key 'frequency' outside a section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Filled beforehand with a serial number that no case contains, so a reader that clears or
        // partly fills its result before it finds the fault is caught.
        std::vector<SimRecord> records(1);
        records[0].serial = 99;
        std::string error;
        EXPECT_FALSE(SimParseState(c.text, "state", {}, &records, &error));
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(records.size(), 1u);  // untouched
        EXPECT_EQ(records[0].serial, 99);
    }
}

// A key's line reads the same however it is spaced, commented or ended, as written or not, and
// in a file whose last line has no line end, which no line is read from as written.
TEST_F(StoreTextTest, AKeyLineReadsTheSameHoweverItIsLaidOut) {
    SimRecord r{};
    r.serial = 5;
    r.stored.settings = Distinct(1);
    const std::string good = SimFormatState({r});
    // Leaves out the line end, so the variants ending in a carriage return turn this one line into
    // a Windows line while the rest stay as they are.
    const std::string phase = "phase = " + FieldText(*SimFindField("phase"), r.stored.settings);
    // All of these mean 7. Leading zeros must not count towards the range, even where the digits
    // outnumber the ten of the largest int32_t.
    const std::string lines[] = {"phase = 7",
                                 "phase =7",
                                 "phase=7",
                                 "phase = 7#c",
                                 "\tphase  =  7 ",
                                 "phase = 7\r",
                                 "phase = +7",
                                 "phase = 0007",
                                 "phase = 7 # x y",
                                 " phase = 7\r",
                                 "phase = 000000000000000007",
                                 "phase = 0000000000000000000000007"};
    std::vector<SimRecord> want;
    std::string error;
    ASSERT_TRUE(SimParseState(good, "state", {}, &want, &error)) << error;
    want[0].stored.settings.phase = 7;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::string text = good;
        text.replace(text.find(phase), phase.size(), line);
        // The second text lacks only the line end after the end line.
        for (const std::string& t : {text, text.substr(0, text.size() - 1)}) {
            std::vector<SimRecord> got;
            ASSERT_TRUE(SimParseState(t, "state", {}, &got, &error)) << error;
            // Comparing the written form covers every field at once, so a variant that upset a
            // neighbouring key would show as well.
            EXPECT_EQ(SimFormatState(got), SimFormatState(want));
        }
    }
}

// Whatever a record holds, what is written reads back: the next run must not refuse it.
TEST_F(StoreTextTest, TheWriterNeverWritesWhatTheReaderRefuses) {
    struct Case {
        const char* what;
        void (*spoil)(SimStored&);
    };
    // The start times lie far outside the 100000000000000000 either way that the reader accepts, 7
    // is cast to a run the reader has no word for, and 99 is over the 50 elements it takes. The
    // writer has to put down something valid for each, as the reader refuses the file as a whole.
    const std::vector<Case> cases = {
        {"a start far in the future", [](SimStored& st) { st.run_started_ms = INT64_MAX; }},
        {"a start far in the past", [](SimStored& st) { st.run_started_ms = INT64_MIN; }},
        {"no such run", [](SimStored& st) { st.run = static_cast<SimRun>(7); }},
        {"a profile longer than a device's",
         [](SimStored& st) { st.settings.profile_length = 99; }},
        {"a negative profile length", [](SimStored& st) { st.flash.profile_length = -5; }},
        {"every number at its limit",
         [](SimStored& st) {
             for (size_t i = 0; i < kSimFieldCount; ++i) {
                 if (kSimFields[i].number != nullptr) {
                     st.settings.*kSimFields[i].number = INT32_MIN;
                 }
             }
             // The longest line the writer can be asked for: each element takes 11 characters and
             // a blank, so "profile =" with 50 of them is 609 bytes, within the reader's limit of
             // 1024.
             std::fill(st.settings.profile, st.settings.profile + kSimProfileSize, INT32_MIN);
             st.settings.profile_length = kSimProfileSize;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRecord r{INT32_MIN, SimStored{}};
        // Needed for the case that spoils the flash image, which would otherwise not be written at
        // all.
        r.stored.has_flash = true;
        c.spoil(r.stored);
        std::vector<SimRecord> back;
        std::string error;
        const std::string text = SimFormatState({r});
        EXPECT_TRUE(SimParseState(text, "state", {}, &back, &error)) << error;
        // The texts are compared and not the records, because the writer may have had to change a
        // value, so the record read back need not equal the spoiled one.
        EXPECT_EQ(SimFormatState(back), text);
    }
}

// Switching the devices off and on: what was saved to flash becomes the live settings, and nothing
// goes on playing.
TEST_F(StoreTextTest, PowerCycleRestoresFlashAndForgetsWhatWasNeverSaved) {
    std::vector<SimRecord> records(2);
    records[0].serial = 1;
    records[0].stored.settings = Distinct(60);
    records[0].stored.run = SimRun::kRamp;
    records[0].stored.run_started_ms = 123;
    records[0].stored.has_flash = true;
    records[0].stored.flash = Distinct(30);
    // This one has live settings and a running profile but no flash image, so nothing of it
    // outlasts the power cycle.
    records[1].serial = 2;
    records[1].stored.settings = Distinct(99);
    records[1].stored.run = SimRun::kProfileOnce;
    SimPowerCycle(&records);
    // The record without a flash image is removed, not reset: with no record left, nothing sets
    // the device apart from one never used.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serial, 1);
    EXPECT_EQ(Fields(records[0].stored.settings), Fields(Distinct(30)));
    EXPECT_EQ(records[0].stored.run, SimRun::kNone);
    EXPECT_EQ(records[0].stored.run_started_ms, 0);
    // The image itself stays, so a second power cycle would restore the same settings again.
    EXPECT_TRUE(records[0].stored.has_flash);
    EXPECT_EQ(Fields(records[0].stored.flash), Fields(Distinct(30)));
}

}  // namespace
