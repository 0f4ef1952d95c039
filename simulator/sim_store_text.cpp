// The state file's text, written and read back. Anything but what this version writes is
// refused, so that a damaged or foreign file is set aside instead of half believed.
#include <algorithm>
#include <iterator>
#include <utility>

#include "sim_store.h"

namespace {

const char kVersionWord[] = "ostrel-sim-state ";  // then the version
const char kVersionLine[] = "ostrel-sim-state 1";
const char kEndLine[] = "end";  // the last line, so a file cut short shows it

// Indexed by SimRun.
const char* const kRunNames[] = {"none", "ramp", "profile_once", "profile_repeating"};

constexpr int64_t kMaxStarted = 100000000000000000;  // far beyond any clock's milliseconds

void AppendLine(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += value.empty() ? " =" : " = ";
    out += value;
    out += '\n';
}

void AppendSettings(std::string& out, const SimSettings& s) {
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        AppendLine(out, kSimFields[i].key, SimFieldText(kSimFields[i], s));
    }
}

std::string Header(bool flash, int32_t serial) {
    return std::string("[") + (flash ? "flash " : "device ") + SimDecimal(serial) + "]";
}

// One [device N] or [flash N] section as read.
struct Section {
    long line_no;  // of its header
    bool flash;
    int32_t serial;
    uint64_t seen;  // the bits of the keys read
    SimSettings settings;
    SimRun run;
    int64_t started;
};

struct State {
    std::string name;
    std::vector<Section> sections;
    bool ended;
};

// The keys of a section by number: each field's, then "running" and "started", which only a
// [device N] section has.
size_t KeyCount(const Section& sec) {
    return kSimFieldCount + (sec.flash ? 0 : 2);
}

const char* KeyName(size_t i) {
    return i < kSimFieldCount ? kSimFields[i].key : i == kSimFieldCount ? "running" : "started";
}

// The section before a new one (or the end) must have had every key.
bool CheckComplete(State& s, std::string* error) {
    if (s.sections.empty()) {
        return true;
    }
    const Section& sec = s.sections.back();
    for (size_t i = 0; i < KeyCount(sec); ++i) {
        if ((sec.seen >> i & 1) == 0) {
            *error = SimAtLine(s.name, sec.line_no,
                               Header(sec.flash, sec.serial) + " lacks '" + KeyName(i) + "'");
            return false;
        }
    }
    return true;
}

bool TakeValue(Section& sec, size_t i, const std::string& value, std::string* message) {
    if (i < kSimFieldCount) {
        return SimReadField(kSimFields[i], value, &sec.settings, message);
    }
    if (i == kSimFieldCount) {
        const auto found = std::find_if(std::begin(kRunNames), std::end(kRunNames),
                                        [&](const char* name) { return value == name; });
        if (found == std::end(kRunNames)) {
            *message = "value " + SimQuoted(value) + " of 'running' is unknown";
            return false;
        }
        sec.run = static_cast<SimRun>(found - std::begin(kRunNames));
        return true;
    }
    return SimReadKeyNumber("started", value, -kMaxStarted, kMaxStarted, &sec.started, message);
}

bool TakeKey(State& s, const SimLine& line, std::string* message) {
    const std::string& key = line.word;
    if (s.sections.empty()) {
        *message = "key " + SimQuoted(key) + " outside a section";
        return false;
    }
    Section& sec = s.sections.back();
    for (size_t i = 0; i < KeyCount(sec); ++i) {
        if (key == KeyName(i)) {
            if ((sec.seen >> i & 1) != 0) {
                *message = "key " + SimQuoted(key) + " given twice";
                return false;
            }
            sec.seen |= uint64_t{1} << i;
            return TakeValue(sec, i, line.value, message);
        }
    }
    *message = "unknown key " + SimQuoted(key);
    return false;
}

// The message of a failure found later than its line is complete in *error already.
bool TakeLine(State& s, const SimLine& line, std::string* message, std::string* error) {
    if (s.ended) {
        *message = "text after the end line";
        return false;
    }
    if (line.section) {
        int64_t serial = 0;
        if ((line.word != "device" && line.word != "flash") ||
            SimParseInteger(line.value, INT32_MIN, INT32_MAX, &serial) != SimNumber::kOk) {
            *message = "bad section header " + SimQuoted(line.text);
            return false;
        }
        if (!CheckComplete(s, error)) {
            return false;
        }
        Section sec{};
        sec.line_no = line.line_no;
        sec.flash = line.word == "flash";
        sec.serial = static_cast<int32_t>(serial);
        s.sections.push_back(sec);
        return true;
    }
    if (line.has_equals) {
        return TakeKey(s, line, message);
    }
    if (line.word == kEndLine) {
        s.ended = true;
        return CheckComplete(s, error);
    }
    *message = "missing '='";
    return false;
}

// Pairs each [device N] with at most one [flash N].
bool Assemble(State& s, std::vector<SimRecord>* out, std::string* error) {
    std::vector<Section>& all = s.sections;
    std::stable_sort(all.begin(), all.end(), [](const Section& a, const Section& b) {
        return a.serial != b.serial ? a.serial < b.serial : !a.flash && b.flash;
    });
    std::vector<SimRecord> records;
    for (size_t i = 0; i < all.size(); ++i) {
        const Section& sec = all[i];
        const std::string header = Header(sec.flash, sec.serial);
        if (i > 0 && all[i - 1].serial == sec.serial && all[i - 1].flash == sec.flash) {
            *error = SimAtLine(s.name, sec.line_no, header + " given twice");
            return false;
        }
        if (sec.flash) {
            if (records.empty() || records.back().serial != sec.serial) {
                *error = SimAtLine(s.name, sec.line_no,
                                   header + " without " + Header(false, sec.serial));
                return false;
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

}  // namespace

bool SimIsStateText(const std::string& bytes) {
    return bytes.empty() || bytes.compare(0, sizeof kVersionWord - 1, kVersionWord) == 0;
}

bool SimStoredEqual(const SimStored& a, const SimStored& b) {
    return SimFormatState({SimRecord{0, a}}) == SimFormatState({SimRecord{0, b}});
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
        out += "\n" + Header(false, r.serial) + "\n";
        AppendSettings(out, st.settings);
        const int run = static_cast<int>(st.run);
        AppendLine(out, "running", kRunNames[run >= 0 && run < 4 ? run : 0]);
        // Within what the reader takes, whatever a clock said.
        AppendLine(out, "started",
                   SimDecimal(std::clamp(st.run_started_ms, -kMaxStarted, kMaxStarted)));
        if (st.has_flash) {
            out += "\n" + Header(true, r.serial) + "\n";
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
    if (text.empty()) {
        *error = name + ": empty";
        return false;
    }
    const size_t newline = text.find('\n');
    std::string first = text.substr(0, newline);
    if (!first.empty() && first.back() == '\r') {
        first.pop_back();
    }
    if (first != kVersionLine) {
        *error = SimAtLine(name, 1,
                           "not a state file of this version: first line " + SimQuotedStart(first));
        return false;
    }
    State s{name, {}, false};
    std::string later;  // a failure found after its line, such as a section lacking a key
    std::string at_line;
    const size_t rest = newline == std::string::npos ? text.size() : newline + 1;
    const auto take = [&](const SimLine& line, std::string* message) {
        return TakeLine(s, line, message, &later);
    };
    if (!SimReadLines(name, 2, SimWholeText(std::string_view(text).substr(rest)), take, &at_line)) {
        *error = later.empty() ? at_line : later;
        return false;
    }
    if (!s.ended) {
        const long last = 1 + std::count(text.begin(), text.end(), '\n') - (text.back() == '\n');
        *error = SimAtLine(name, last, "no end line, the file is cut short");
        return false;
    }
    return Assemble(s, out, error);
}

void SimPowerCycle(std::vector<SimRecord>* records) {
    // A device never saved powers on with its configured defaults, which no record holds.
    const auto unsaved = [](const SimRecord& r) { return !r.stored.has_flash; };
    records->erase(std::remove_if(records->begin(), records->end(), unsaved), records->end());
    for (SimRecord& r : *records) {
        r.stored.settings = r.stored.flash;
        r.stored.run = SimRun::kNone;
        r.stored.run_started_ms = 0;
    }
}
