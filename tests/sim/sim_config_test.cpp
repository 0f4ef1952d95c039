// The configuration reader: what it accepts, what it rejects and how it says so.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_file.h"
#include "sim_store.h"
#include "sim_test_support.h"

namespace {

using ConfigTest = SimTest;

// A config that cannot be used must leave the library with no devices at all.
void ExpectNoDevices() {
    // The count is 0 here and not the default of two, so a caller can tell a rejected
    // configuration from an absent one.
    EXPECT_EQ(fnQRT_GetNumDevices(), 0);
    DeviceId table[kDeviceTableSize];
    // The table is filled with a marker that is no plausible id, so a single entry written by the
    // call below shows up. Zeros could not tell an untouched entry from one cleared to 0.
    for (DeviceId& entry : table) {
        entry = 0xdeadbeef;
    }
    EXPECT_EQ(fnQRT_GetDevInfo(table), 0);
    for (DeviceId entry : table) {
        EXPECT_EQ(entry, 0xdeadbeefu);
    }
}

// The texts are loaded one by one under the name "cfg", and the whole message is compared, so a
// change of wording, line number or range in the reader has to be made here too.
TEST_F(ConfigTest, RejectsBadLinesNamingFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string s = "[device 1]\n";
    // Texts holding a NUL pass their length, as a plain literal would end there: "fo\0o = 1\n" is
    // 9 bytes. Cases without a devices line rely on the default count of two, so [device 3] is out
    // of range. The comment line is '#' and 1024 more bytes, 1025 in all, one past the limit.
    const std::vector<Case> cases = {
        {"devices = 3\nfoo = 1\n", "cfg:2: unknown key 'foo'"},
        {s + "colour = red\n", "cfg:2: unknown key 'colour'"},
        {"fo\x01o = 1\n", "cfg:1: unknown key 'fo\\x01o'"},
        {std::string("fo\0o = 1\n", 9), "cfg:1: unknown key 'fo\\x00o'"},
        {"devices\n", "cfg:1: missing '='"},
        {"devices = abc\n", "cfg:1: value 'abc' of 'devices' is not a decimal integer"},
        {"devices = 1025\n", "cfg:1: value '1025' of 'devices' is out of range 0..1024"},
        {"devices = -1\n", "cfg:1: value '-1' of 'devices' is out of range 0..1024"},
        {s + "phase = 2147483648\n",
         "cfg:2: value '2147483648' of 'phase' is out of range -2147483648..2147483647"},
        {s + "phase = -2147483649\n",
         "cfg:2: value '-2147483649' of 'phase' is out of range -2147483648..2147483647"},
        {s + "hold = 99999999999999999999999\n",
         "cfg:2: value '99999999999999999999999' of 'hold' is out of range "
         "-2147483648..2147483647"},
        {s + "phase = 1.5\n", "cfg:2: value '1.5' of 'phase' is not a decimal integer"},
        {s + "phase = 0x10\n", "cfg:2: value '0x10' of 'phase' is not a decimal integer"},
        {s + "phase = 1 2\n", "cfg:2: value '1 2' of 'phase' is not a decimal integer"},
        {s + "phase = +\n", "cfg:2: value '+' of 'phase' is not a decimal integer"},
        {s + "phase =\n", "cfg:2: value '' of 'phase' is not a decimal integer"},
        {s + "id = -1\n", "cfg:2: value '-1' of 'id' is out of range 0..4294967295"},
        {s + "phase_range = 0\n",
         "cfg:2: value '0' of 'phase_range' is out of range 1..2147483647"},
        {s + "id = 4294967296\n",
         "cfg:2: value '4294967296' of 'id' is out of range 0..4294967295"},
        {"[device 3]\n", "cfg:1: device 3 is out of range (devices = 2)"},
        {"[device 0]\n", "cfg:1: device 0 is out of range (devices = 2)"},
        {"devices = 0\n[device 1]\n", "cfg:2: device 1 is out of range (devices = 0)"},
        {"[device x]\n", "cfg:1: bad section header '[device x]'"},
        {"[device 1\n", "cfg:1: bad section header '[device 1'"},
        {"[devices 1]\n", "cfg:1: bad section header '[devices 1]'"},
        {"[device1]\n", "cfg:1: bad section header '[device1]'"},
        {"[device 1] extra\n", "cfg:1: bad section header '[device 1] extra'"},
        {"phase = 3\n", "cfg:1: key 'phase' belongs in a [device N] section"},
        {"model = X\n", "cfg:1: key 'model' belongs in a [device N] section"},
        {s + "devices = 3\n", "cfg:2: key 'devices' must come before the first [device N] section"},
        {s + "model = " + std::string(256, 'x') + "\n", "cfg:2: model name longer than 255 bytes"},
        {s + std::string("model = a\0b\n", 12), "cfg:2: model name contains a NUL byte"},
        {"#" + std::string(1024, 'c') + "\n", "cfg:1: line longer than 1024 bytes"},
        {"devices = 2\n" + std::string(100000, '\0'), "cfg:2: line longer than 1024 bytes"},
        {"devices = 2\r\nbogus = 1\r\n", "cfg:2: unknown key 'bogus'"},
        {"devices = 2\n\n# note\nx = 1", "cfg:4: unknown key 'x'"},
        {"devices = 4\n[device 2]\nphase = 1\n[device 4]\nramp = 1\n", "cfg:5: unknown key 'ramp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Without a fresh start, what one case left behind could decide the next one's result.
        SimReset();
        std::string error;
        EXPECT_FALSE(SimLoadConfigText(c.text, "cfg", &error));
        EXPECT_EQ(error, c.error);
        ExpectNoDevices();
    }
}

// Each text must give three devices, a number that differs from the default of two, so a text that
// was silently ignored would fail as well.
TEST_F(ConfigTest, AcceptsCommentsBlanksLineEndsAndSigns) {
    // Among the rules held here: a repeated key takes its last value (7, then 3), leading zeros
    // stay decimal, and a last line needs no line end. The long comments are '#' and 1023 bytes,
    // exactly the 1024 allowed; the one ending in "\r\n" shows that the carriage return does not
    // count towards the limit.
    const std::vector<std::string> texts = {
        "devices = 3",
        "devices=3\n",
        " \t devices \t = \t 3 \t \n",
        "devices = +3\n",
        "devices = 003\n",
        "# first\n\n   # indented comment\ndevices = 3 # trailing comment\n",
        "devices = 3\r\n[device 2]\r\nphase = 1\r\n",
        "\xEF\xBB\xBF"
        "devices = 3\n",
        "devices = 3\n[ device  3 ]  # comment\nserial = 5\n",
        "devices = 7\ndevices = 3\n",
        "#" + std::string(1023, 'c') + "\ndevices = 3\n",
        "#" + std::string(1023, 'c') + "\r\ndevices = 3\n",
        // An empty first line, in a text long enough to live on the heap, where the byte
        // before it is no byte of the text (only AddressSanitizer sees it read).
        "\ndevices = 3 # after an empty first line\n",
    };
    for (const std::string& text : texts) {
        // Cut to 60 bytes, so the thousand-byte comment lines do not flood a failure report.
        SCOPED_TRACE(text.substr(0, 60));
        SimReset();
        std::string error;
        EXPECT_TRUE(SimLoadConfigText(text, "cfg", &error)) << error;
        EXPECT_EQ(fnQRT_GetNumDevices(), 3);
    }
}

// A device is found by its id, the first where ids repeat, whether or not ids are in place.
TEST_F(ConfigTest, ADeviceIsFoundByItsIdTheFirstOfThoseSharingIt) {
    struct Case {
        const char* text;
        std::vector<int> found;  // the 1-based device found for ids 0..4, 0 for none
    };
    // In the second case the ids are 1, 2 and 1: id 1 finds device 1, the first of the two, and id
    // 3 finds none. In the fourth they are 1, 0 and 3, so 0 is an id like others and finds device
    // 2.
    const Case cases[] = {
        {"devices = 3\n", {0, 1, 2, 3, 0}},
        {"devices = 3\n[device 3]\nid = 1\n", {0, 1, 2, 0, 0}},
        {"devices = 3\n[device 1]\nid = 2\n", {0, 0, 1, 3, 0}},
        {"devices = 3\n[device 2]\nid = 0\n", {2, 1, 0, 3, 0}},
        {"devices = 0\n", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // No reset comes between these cases, so each load has to replace the devices and ids of
        // the one before.
        ASSERT_TRUE(SimLoadConfigText(c.text, "cfg", &error)) << error;
        const std::vector<SimDevice>& devices = SimGlobal().config.devices;
        std::vector<int> found;
        for (DeviceId id = 0; id <= 4; ++id) {
            const SimDevice* d = SimFindDevice(id);
            // The position comes from pointer subtraction, which holds only while SimFindDevice
            // returns a pointer into this very vector: the third element gives 2 + 1 = 3.
            found.push_back(d != nullptr ? static_cast<int>(d - devices.data()) + 1 : 0);
        }
        EXPECT_EQ(found, c.found);
    }
}

// The numbers differ from key to key, so two keys stored in each other's place cannot go
// unnoticed.
TEST_F(ConfigTest, SectionOverridesEveryKeyOfItsDeviceOnly) {
    const std::string text =
        "devices = 4\n"
        "[device 2]\n"
        "id = 4294967295\n"
        "model =   Model # with hash, \"quotes\" and more than thirty-one bytes  \n"
        "serial = -7\n"
        "min_frequency = 11\n"
        "max_frequency = 12\n"
        "frequency = 13\n"
        "phase = -14\n"
        "ramp_start = 15\n"
        "ramp_end = 16\n"
        "step = 17\n"
        "step_two = 18\n"
        "dwell = 19\n"
        "dwell_two = 20\n"
        "hold = 21\n"
        "idle = 22\n"
        "profile_dwell = 23\n"
        "profile_idle = 24\n"
        "phase_range = 25\n"
        "init_status = 26\n";
    std::string error;
    ASSERT_TRUE(SimLoadConfigText(text, "cfg", &error)) << error;

    // The device is looked up by its new id, the largest 32 bits can hold, which also shows that
    // the id is not narrowed or taken as negative.
    const SimDevice* d = SimFindDevice(4294967295u);
    ASSERT_NE(d, nullptr);
    // Blanks around the model name are dropped, while '#' and the quotes stay: in this value '#'
    // starts no comment, unlike after a number.
    EXPECT_STREQ(d->model, "Model # with hash, \"quotes\" and more than thirty-one bytes");
    // Configured values are taken as given, even where a Set would clamp them.
    const std::vector<int32_t> got = {d->serial,
                                      d->min_frequency,
                                      d->max_frequency,
                                      d->defaults.frequency,
                                      d->defaults.phase,
                                      d->defaults.ramp_start,
                                      d->defaults.ramp_end,
                                      d->defaults.step,
                                      d->defaults.step_two,
                                      d->defaults.dwell,
                                      d->defaults.dwell_two,
                                      d->defaults.hold,
                                      d->defaults.idle,
                                      d->defaults.profile_dwell,
                                      d->defaults.profile_idle,
                                      d->phase_range,
                                      d->init_status,
                                      SimStoredOf(*d).settings.phase,
                                      SimStoredOf(*d).settings.idle};
    // The last two values, -14 and 22, repeat phase and idle: they are read from the stored
    // settings, which must start out as the configured defaults.
    const std::vector<int32_t> want = {-7, 11, 12, 13, -14, 15, 16, 17,  18, 19,
                                       20, 21, 22, 23, 24,  25, 26, -14, 22};
    EXPECT_EQ(got, want);
    // Configured values are power-on defaults, not settings somebody saved, so the device must not
    // look as if it had been saved.
    EXPECT_FALSE(SimStoredOf(*d).has_flash);

    // The other devices keep their defaults; beyond two they alternate the two templates.
    const std::vector<int> untouched = {1, 3, 4};
    for (int k : untouched) {
        SCOPED_TRACE(k);
        // The id equals the device's number here, as these sections set none; device 4 still has
        // id 4 although device 2 was given another.
        const SimDevice* other = SimFindDevice(static_cast<DeviceId>(k));
        ASSERT_NE(other, nullptr);
        const SimDevice def = SimDefaultDevice(k);
        EXPECT_EQ(other->serial, 10000 + k);
        EXPECT_STREQ(other->model, k % 2 == 1 ? "ODPS-6G360" : "ODPS-18G720");
        EXPECT_EQ(SimStoredOf(*other).settings.phase, def.defaults.phase);
        EXPECT_EQ(other->max_frequency, def.max_frequency);
        EXPECT_EQ(other->phase_range, k % 2 == 1 ? 360 : 720);
    }
}

// Three devices exist while the calls answer 65 and -1, which lets a program's handling of odd
// results be tried.
TEST_F(ConfigTest, ResultOverridesAreIndependentOfTheDeviceCount) {
    std::string error;
    ASSERT_TRUE(SimLoadConfigText("devices = 3\nnum_devices_result = 65\ndevinfo_result = -1\n",
                                  "cfg", &error))
        << error;
    EXPECT_EQ(fnQRT_GetNumDevices(), 65);
    DeviceId table[kDeviceTableSize] = {};
    EXPECT_EQ(fnQRT_GetDevInfo(table), -1);
    // The third entry is filled in although the call answered -1: the override changes the
    // returned number, not the table.
    EXPECT_EQ(table[2], 3u);
}

TEST_F(ConfigTest, ReadsFilesInAnyChunkingAndReportsTheirErrors) {
    // Settings straddle the reader's internal buffer boundaries.
    std::string big;
    for (int i = 0; i < 300; ++i) {
        big += "# padding line " + std::to_string(i) + "\n";
    }
    // The last line has no line end and the two before it end in "\r\n", after padding that ends
    // in "\n" alone.
    big += "devices = 5\r\n[device 5]\r\nphase = 123";
    const std::string good = TempPath("good.cfg");
    WriteFile(good, big);
    std::string error;
    ASSERT_TRUE(SimLoadConfigFile(good.c_str(), &error)) << error;
    EXPECT_EQ(fnQRT_GetNumDevices(), 5);
    // The value 123 shows that the unended last line was read to its final digit.
    EXPECT_EQ(fnQRT_GetPhaseAngle(5), 123);

    const std::string huge = TempPath("huge.cfg");
    // A line of 1048576 bytes, in a file well under the 16777216 bytes a configuration may have,
    // so the complaint is about the line and not the file's size.
    WriteFile(huge, "devices = 1\n" + std::string(1 << 20, 'x') + "\n");
    EXPECT_FALSE(SimLoadConfigFile(huge.c_str(), &error));
    EXPECT_EQ(error, huge + ":2: line longer than 1024 bytes");
    // The good file's five devices were in force until now, with no reset since: a failed load
    // must drop them.
    ExpectNoDevices();

    const std::string missing = TempPath("missing.cfg");
    EXPECT_FALSE(SimLoadConfigFile(missing.c_str(), &error));
    EXPECT_EQ(error, missing + ": cannot read: " + MissingReason(false));
    ExpectNoDevices();

#ifndef _WIN32
    // A folder opens, but reading it fails: that must not pass for an empty configuration.
    const std::string folder = TempPath("folder.cfg");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(SimLoadConfigFile(folder.c_str(), &error));
    EXPECT_EQ(error, folder + ": cannot read: " + std::strerror(EISDIR));
    ExpectNoDevices();
#endif
}

TEST_F(ConfigTest, EnvironmentConfigIsReadOnceAndComplainsOnOneLine) {
    struct Case {
        std::string content;  // empty: no such file
        std::string line;     // after "ZEK simulator: <path>"
    };
    const std::vector<Case> cases = {
        {"devices = 1\nfoo = 1\n", ":2: unknown key 'foo'"},
        {"", ": cannot read: " + MissingReason(false)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        const std::string path = TempPath("env" + std::to_string(i) + ".cfg");
        // The second case creates nothing, so its path, unique to the case, names a missing file.
        if (!cases[i].content.empty()) {
            WriteFile(path, cases[i].content);
        }
        SimReset();
        // The variable is set after the reset and before the first library call, as that call is
        // the one that reads it.
        SetEnv("ZEK_SIM_CONFIG", path.c_str());
        ::testing::internal::CaptureStderr();
        // Capturing has to start before this call, because the complaint is printed while it reads
        // the configuration.
        const int32_t count = fnQRT_GetNumDevices();
        DeviceId table[kDeviceTableSize] = {};
        // A second call inside the same capture: if it read the file again, the complaint would
        // appear twice and the comparison with one line would fail.
        const int32_t info = fnQRT_GetDevInfo(table);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(err, "ZEK simulator: " + path + cases[i].line + "\n");
    }
}

TEST_F(ConfigTest, EnvironmentConfigIsUsedAndEmptyMeansDefaults) {
    const std::string path = TempPath("five.cfg");
    // Five is neither the default of two nor the 0 of a failed read, so the count tells which of
    // the three happened.
    WriteFile(path, "devices = 5\n");
    SetEnv("ZEK_SIM_CONFIG", path.c_str());
    EXPECT_EQ(fnQRT_GetNumDevices(), 5);
    // Read once: a later change of the variable has no effect until a reset.
    SetEnv("ZEK_SIM_CONFIG", nullptr);
    EXPECT_EQ(fnQRT_GetNumDevices(), 5);

    // Only now may the changed variable count; without this the count would still be five.
    SimReset();
#ifdef _WIN32
    // Windows cannot hold an empty variable; unset is the same case.
    SetEnv("ZEK_SIM_CONFIG", nullptr);
#else
    SetEnv("ZEK_SIM_CONFIG", "");
#endif
    // Two is the default count. Had the empty value been taken for a path that cannot be read, the
    // answer would be 0.
    EXPECT_EQ(fnQRT_GetNumDevices(), 2);
}

}  // namespace
