// The state file's text, written and read back. Anything but what this version writes is
// refused, so that a damaged or foreign file is set aside instead of half believed.
#include <algorithm>
#include <iterator>
#include <utility>

#include "sim.h"

namespace {

const char kVersionLine[] = "ostrel-sim-state 1";
const char kEndLine[] = "end";  // the last line, so a file cut short shows it

struct IntKey {
    const char* name;
    int32_t* (*field)(SimSettings&);
};

const IntKey kIntKeys[] = {
    {"frequency", [](SimSettings& s) { return &s.frequency; }},
    {"phase", [](SimSettings& s) { return &s.phase; }},
    {"ramp_start", [](SimSettings& s) { return &s.ramp_start; }},
    {"ramp_end", [](SimSettings& s) { return &s.ramp_end; }},
    {"step", [](SimSettings& s) { return &s.step; }},
    {"step_two", [](SimSettings& s) { return &s.step_two; }},
    {"dwell", [](SimSettings& s) { return &s.dwell; }},
    {"dwell_two", [](SimSettings& s) { return &s.dwell_two; }},
    {"profile_dwell", [](SimSettings& s) { return &s.profile_dwell; }},
    {"hold", [](SimSettings& s) { return &s.hold; }},
    {"idle", [](SimSettings& s) { return &s.idle; }},
    {"profile_idle", [](SimSettings& s) { return &s.profile_idle; }},
};

struct BoolKey {
    const char* name;
    bool* (*field)(SimSettings&);
};

const BoolKey kBoolKeys[] = {
    {"ramp_upwards", [](SimSettings& s) { return &s.ramp_upwards; }},
    {"ramp_continuous", [](SimSettings& s) { return &s.ramp_continuous; }},
    {"ramp_bidirectional", [](SimSettings& s) { return &s.ramp_bidirectional; }},
};

// Indexed by SimRun.
const char* const kRunNames[] = {"none", "ramp", "profile_once", "profile_repeating"};

// Every key has a bit: the int keys, the bool keys, then these.
constexpr int kIntKeyCount = sizeof kIntKeys / sizeof kIntKeys[0];
constexpr int kBoolKeyCount = sizeof kBoolKeys / sizeof kBoolKeys[0];
constexpr int kProfileBit = kIntKeyCount + kBoolKeyCount;
constexpr int kRunningBit = kProfileBit + 1;
constexpr int kStartedBit = kProfileBit + 2;
constexpr uint32_t kSettingsBits = (1u << (kProfileBit + 1)) - 1;  // a [flash N] section
constexpr uint32_t kDeviceBits = (1u << (kStartedBit + 1)) - 1;    // a [device N] section
const char* const kOtherKeys[] = {"profile", "running", "started"};

constexpr int64_t kMaxStarted = 100000000000000000;  // what SimParseInteger can read

const char* KeyName(int bit) {
    if (bit < kIntKeyCount) {
        return kIntKeys[bit].name;
    }
    if (bit < kProfileBit) {
        return kBoolKeys[bit - kIntKeyCount].name;
    }
    return kOtherKeys[bit - kProfileBit];
}

void AppendLine(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += value.empty() ? " =" : " = ";
    out += value;
    out += '\n';
}

void AppendSettings(std::string& out, SimSettings s) {
    for (const IntKey& k : kIntKeys) {
        AppendLine(out, k.name, SimDecimal(*k.field(s)));
    }
    for (const BoolKey& k : kBoolKeys) {
        AppendLine(out, k.name, SimTraceBool(*k.field(s)));
    }
    std::string profile;
    const int32_t length =
        std::min<int32_t>(std::max<int32_t>(s.profile_length, 0), kSimProfileSize);
    for (int32_t i = 0; i < length; ++i) {
        profile += (i > 0 ? " " : "") + SimDecimal(s.profile[i]);
    }
    AppendLine(out, "profile", profile);
}

// One [device N] or [flash N] section as read.
struct Section {
    long line_no;  // of its header
    bool flash;
    int32_t serial;
    uint32_t seen;  // key bits
    SimSettings settings;
    SimRun run;
    int64_t started;
};

struct Parse {
    std::string name;
    long line_no;
    std::vector<Section> sections;
    std::string error;
};

bool Fail(Parse& p, long line_no, const std::string& message) {
    p.error = p.name + ":" + SimDecimal(line_no) + ": " + message;
    return false;
}

bool ReadNumber(Parse& p, const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                int64_t* out) {
    std::string message;
    return SimReadKeyNumber(key, value, lo, hi, out, &message) || Fail(p, p.line_no, message);
}

bool ReadProfile(Parse& p, const std::string& value, SimSettings* s) {
    s->profile_length = 0;
    size_t i = 0;
    while (i < value.size()) {
        const size_t blank = value.find_first_of(" \t", i);
        const std::string word = value.substr(i, blank == std::string::npos ? blank : blank - i);
        i = blank == std::string::npos ? value.size() : value.find_first_not_of(" \t", blank);
        if (s->profile_length == kSimProfileSize) {
            return Fail(p, p.line_no,
                        "more than " + SimDecimal(kSimProfileSize) + " profile elements");
        }
        int64_t n = 0;
        if (!ReadNumber(p, "profile", word, INT32_MIN, INT32_MAX, &n)) {
            return false;
        }
        s->profile[s->profile_length++] = static_cast<int32_t>(n);
    }
    return true;
}

bool ReadValue(Parse& p, Section& sec, int bit, const std::string& key, const std::string& value) {
    int64_t n = 0;
    if (bit < kIntKeyCount) {
        if (!ReadNumber(p, key, value, INT32_MIN, INT32_MAX, &n)) {
            return false;
        }
        *kIntKeys[bit].field(sec.settings) = static_cast<int32_t>(n);
    } else if (bit < kProfileBit) {
        if (value != "true" && value != "false") {
            return Fail(
                p, p.line_no,
                "value " + SimQuoted(value) + " of '" + key + "' is neither true nor false");
        }
        *kBoolKeys[bit - kIntKeyCount].field(sec.settings) = value == "true";
    } else if (bit == kProfileBit) {
        return ReadProfile(p, value, &sec.settings);
    } else if (bit == kRunningBit) {
        const auto found = std::find_if(std::begin(kRunNames), std::end(kRunNames),
                                        [&](const char* name) { return value == name; });
        if (found == std::end(kRunNames)) {
            return Fail(p, p.line_no, "value " + SimQuoted(value) + " of 'running' is unknown");
        }
        sec.run = static_cast<SimRun>(found - std::begin(kRunNames));
    } else {
        if (!ReadNumber(p, key, value, -kMaxStarted, kMaxStarted, &n)) {
            return false;
        }
        sec.started = n;
    }
    return true;
}

bool ReadKey(Parse& p, const std::string& t) {
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return Fail(p, p.line_no, "missing '='");
    }
    const std::string key = SimTrim(t.substr(0, eq));
    const std::string value = SimTrim(t.substr(eq + 1));
    if (p.sections.empty()) {
        return Fail(p, p.line_no, "key " + SimQuoted(key) + " outside a section");
    }
    Section& sec = p.sections.back();
    const uint32_t allowed = sec.flash ? kSettingsBits : kDeviceBits;
    for (int bit = 0; bit <= kStartedBit; ++bit) {
        if ((allowed & (1u << bit)) != 0 && key == KeyName(bit)) {
            if ((sec.seen & (1u << bit)) != 0) {
                return Fail(p, p.line_no, "key " + SimQuoted(key) + " given twice");
            }
            sec.seen |= 1u << bit;
            return ReadValue(p, sec, bit, key, value);
        }
    }
    return Fail(p, p.line_no, "unknown key " + SimQuoted(key));
}

bool ReadHeader(Parse& p, const std::string& t) {
    const std::string bad = "bad section header " + SimQuoted(t);
    if (t.back() != ']') {
        return Fail(p, p.line_no, bad);
    }
    const std::string inside = t.substr(1, t.size() - 2);
    const size_t blank = inside.find(' ');
    if (blank == std::string::npos) {
        return Fail(p, p.line_no, bad);
    }
    const std::string word = inside.substr(0, blank);
    int64_t serial = 0;
    if ((word != "device" && word != "flash") ||
        SimParseInteger(inside.substr(blank + 1), INT32_MIN, INT32_MAX, &serial) !=
            SimNumber::kOk) {
        return Fail(p, p.line_no, bad);
    }
    Section sec{};
    sec.line_no = p.line_no;
    sec.flash = word == "flash";
    sec.serial = static_cast<int32_t>(serial);
    p.sections.push_back(sec);
    return true;
}

bool CheckComplete(Parse& p) {
    if (p.sections.empty()) {
        return true;
    }
    const Section& sec = p.sections.back();
    const uint32_t wanted = sec.flash ? kSettingsBits : kDeviceBits;
    for (int bit = 0; bit <= kStartedBit; ++bit) {
        if ((wanted & ~sec.seen & (1u << bit)) != 0) {
            return Fail(p, sec.line_no,
                        std::string("[") + (sec.flash ? "flash " : "device ") +
                            SimDecimal(sec.serial) + "] lacks '" + KeyName(bit) + "'");
        }
    }
    return true;
}

std::string Header(const Section& sec) {
    return std::string("[") + (sec.flash ? "flash " : "device ") + SimDecimal(sec.serial) + "]";
}

// Pairs each [device N] with at most one [flash N].
bool Assemble(Parse& p, std::vector<SimRecord>* out) {
    std::vector<Section>& all = p.sections;
    std::stable_sort(all.begin(), all.end(), [](const Section& a, const Section& b) {
        return a.serial != b.serial ? a.serial < b.serial : !a.flash && b.flash;
    });
    std::vector<SimRecord> records;
    for (size_t i = 0; i < all.size(); ++i) {
        const Section& sec = all[i];
        const bool repeated =
            i > 0 && all[i - 1].serial == sec.serial && all[i - 1].flash == sec.flash;
        if (repeated) {
            return Fail(p, sec.line_no, Header(sec) + " given twice");
        }
        if (sec.flash) {
            if (records.empty() || records.back().serial != sec.serial) {
                return Fail(p, sec.line_no,
                            Header(sec) + " without [device " + SimDecimal(sec.serial) + "]");
            }
            records.back().stored.has_flash = true;
            records.back().stored.flash = sec.settings;
            continue;
        }
        SimRecord r{};
        r.serial = sec.serial;
        r.stored.settings = sec.settings;
        r.stored.run = sec.run;
        r.stored.run_started_ms = sec.started;
        records.push_back(r);
    }
    *out = std::move(records);
    return true;
}

bool ReadLine(Parse& p, std::string line, bool* ended) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (p.line_no == 1) {
        if (line == kVersionLine) {
            return true;
        }
        return Fail(p, 1,
                    "not a state file of this version: first line " +
                        SimQuoted(line.substr(0, 40) + (line.size() > 40 ? "..." : "")));
    }
    const std::string t = SimTrim(line);
    if (*ended) {
        return t.empty() || Fail(p, p.line_no, "text after the end line");
    }
    if (t.empty() || t[0] == '#') {
        return true;
    }
    if (t == kEndLine) {
        *ended = true;
        return CheckComplete(p);
    }
    if (t[0] == '[') {
        return CheckComplete(p) && ReadHeader(p, t);
    }
    return ReadKey(p, t);
}

}  // namespace

namespace {

// Whether the two would be written as the same section, key by key as AppendSettings does.
bool SettingsEqual(SimSettings a, SimSettings b) {
    for (const IntKey& k : kIntKeys) {
        if (*k.field(a) != *k.field(b)) {
            return false;
        }
    }
    for (const BoolKey& k : kBoolKeys) {
        if (*k.field(a) != *k.field(b)) {
            return false;
        }
    }
    const int32_t length =
        std::min<int32_t>(std::max<int32_t>(a.profile_length, 0), kSimProfileSize);
    if (length != std::min<int32_t>(std::max<int32_t>(b.profile_length, 0), kSimProfileSize)) {
        return false;
    }
    return std::equal(a.profile, a.profile + length, b.profile);
}

}  // namespace

bool SimStoredEqual(const SimStored& a, const SimStored& b) {
    return SettingsEqual(a.settings, b.settings) && a.run == b.run &&
           a.run_started_ms == b.run_started_ms && a.has_flash == b.has_flash &&
           (!a.has_flash || SettingsEqual(a.flash, b.flash));
}

std::string SimFormatState(std::vector<SimRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const SimRecord& a, const SimRecord& b) { return a.serial < b.serial; });
    std::string out = std::string(kVersionLine) + "\n";
    out +=
        "# The simulated phase shifters by serial number: live settings, what plays since when\n"
        "# (milliseconds since 1970) and the flash image. Delete the file to reset them all.\n";
    for (const SimRecord& r : records) {
        const SimStored& st = r.stored;
        out += "\n[device " + SimDecimal(r.serial) + "]\n";
        AppendSettings(out, st.settings);
        const int run = static_cast<int>(st.run);
        AppendLine(out, "running", kRunNames[run >= 0 && run < 4 ? run : 0]);
        AppendLine(out, "started", SimDecimal(st.run_started_ms));
        if (st.has_flash) {
            out += "\n[flash " + SimDecimal(r.serial) + "]\n";
            AppendSettings(out, st.flash);
        }
    }
    out += "\n";
    out += kEndLine;
    out += "\n";
    return out;
}

bool SimParseState(const std::string& text, const std::string& name, std::vector<SimRecord>* out,
                   std::string* error) {
    Parse p;
    p.name = name;
    p.line_no = 1;
    bool ended = false;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t newline = text.find('\n', begin);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        if (!ReadLine(p, text.substr(begin, end - begin), &ended)) {
            *error = p.error;
            return false;
        }
        begin = end + 1;
        ++p.line_no;
    }
    if (text.empty()) {
        *error = p.name + ": empty";
        return false;
    }
    if (!ended) {
        *error = p.name + ":" + SimDecimal(p.line_no - 1) + ": no end line, the file is cut short";
        return false;
    }
    if (!Assemble(p, out)) {
        *error = p.error;
        return false;
    }
    return true;
}

void SimPowerCycle(std::vector<SimRecord>* records) {
    std::vector<SimRecord> kept;
    for (SimRecord& r : *records) {
        // A device never saved powers on with its configured defaults, which no record holds.
        if (r.stored.has_flash) {
            r.stored.settings = r.stored.flash;
            r.stored.run = SimRun::kNone;
            r.stored.run_started_ms = 0;
            kept.push_back(r);
        }
    }
    *records = std::move(kept);
}
