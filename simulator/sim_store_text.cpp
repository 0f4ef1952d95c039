// The state file's text, written and read back. Anything but what this version writes is
// refused, so that a damaged or foreign file is set aside instead of half believed.
#include <algorithm>
#include <numeric>
#include <utility>

#include "sim_device.h"
#include "sim_state_text.h"
#include "sim_text.h"

namespace {

const char kVersionWord[] = "ostrel-sim-state ";  // then the version
const char kVersionLine[] = "ostrel-sim-state 1";
const char kEndLine[] = "end";  // the last line, so a file cut short shows it

constexpr std::string_view kRunNames[] = {"none", "ramp", "profile_once",
                                          "profile_repeating"};  // by SimRun

constexpr int64_t kMaxStarted = 100000000000000000;  // far beyond any clock's milliseconds

std::string Header(bool flash, int32_t serial) {
    return std::string("[") + (flash ? "flash " : "device ") + SimDecimal(serial) + "]";
}

void AppendSection(std::string& out, bool flash, int32_t serial, const SimSettings& s) {
    out.append(flash ? "\n[flash " : "\n[device ");
    SimAppendDecimal(out, serial);
    out.append("]\n");
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        out.append(kSimFields[i].key.data(), kSimFields[i].key.size()).append(" = ");
        SimAppendField(out, kSimFields[i], s);
        if (out.back() == ' ') {
            out.pop_back();  // an empty profile is "profile =", no value ends in a blank
        }
        out += '\n';
    }
}

// What plays and since when, as written: within what the reader takes, whatever a clock said.
std::pair<int, int64_t> Playing(const SimStored& st) {
    const int run = static_cast<int>(st.run);
    return {run >= 0 && run < 4 ? run : 0,
            std::clamp(st.run_started_ms, -kMaxStarted, kMaxStarted)};
}

// A [device N] or [flash N] header as read. Its section is read into the record at the same
// place among those read (a [flash N]'s settings Assemble moves to its device's flash), from the
// device's power-on settings, so that a key it lacks (a setting added later) sets no file aside.
struct Section {
    long line_no;
    bool flash;
    int32_t serial;
};

// The section being read: where its keys go, the keys its kind has (numbered as in KeyName:
// [device N] all, [flash N] the fields) and a bit for each key read.
struct Open {
    SimStored* stored;
    size_t keys;
    uint64_t seen;
};

// Keys by number: each field's, then "running" and "started", which [device N] alone has.
std::string_view KeyName(size_t i) {
    return i < kSimFieldCount ? kSimFields[i].key : i == kSimFieldCount ? "running" : "started";
}

// The lines of the state file, its keys numbered as in KeyName.
SimShape StateShape() {
    SimShape shape = {{"device", "flash"}, INT32_MAX, kEndLine};
    shape.keys.reserve(kSimFieldCount + 2);
    for (size_t i = 0; i < kSimFieldCount + 2; ++i) {
        shape.keys.push_back(KeyName(i));
    }
    return shape;
}

// SimReadKeyNumber, from the number the line reader read.
bool ReadNumber(const SimLine& line, int64_t lo, int64_t hi, int64_t* out, std::string* message) {
    if (line.decimal && line.number >= lo && line.number <= hi) {
        *out = line.number;
        return true;
    }
    return SimReadKeyNumber(line.word, line.value, lo, hi, out, message);
}

// SimReadField, a number (an int32) or a flag taken at once, as most of a file's lines hold.
bool ReadField(const SimField& f, const SimLine& line, SimSettings* s, std::string* message) {
    if (f.number != nullptr) {
        int64_t n = 0;
        const bool ok = ReadNumber(line, INT32_MIN, INT32_MAX, &n, message);
        s->*f.number = static_cast<int32_t>(n);
        return ok;
    }
    const std::string_view value = line.value;
    if (f.flag != nullptr && (value == "true" || value == "false")) {
        s->*f.flag = value == "true";
        return true;
    }
    if (f.flag == nullptr && value.empty()) {
        s->profile_length = 0;  // "profile =", as a file has it for a profile never set
        return true;
    }
    return SimReadField(f, value, s, message);  // a profile, and why a flag is refused
}

bool TakeKey(Open& sec, const SimLine& line, std::string* message) {
    SimStored& stored = *sec.stored;
    const size_t i = line.key;  // at most the count of all keys
    const bool twice = (sec.seen >> i & 1) != 0;
    sec.seen |= uint64_t{1} << i;
    if (i < kSimFieldCount && !twice) {  // the most lines: each kind has every field
        return ReadField(kSimFields[i], line, &stored.settings, message);
    }
    if (i >= sec.keys) {
        *message = "unknown key " + SimQuoted(line.word);
    } else if (twice) {
        *message = "key " + SimQuoted(line.word) + " given twice";
    } else if (i > kSimFieldCount) {
        return ReadNumber(line, -kMaxStarted, kMaxStarted, &stored.run_started_ms, message);
    } else {
        const auto run = std::find(std::begin(kRunNames), std::end(kRunNames), line.value);
        if (run != std::end(kRunNames)) {
            stored.run = static_cast<SimRun>(run - std::begin(kRunNames));
            return true;
        }
        *message = "value " + SimQuoted(line.value) + " of 'running' is unknown";
    }
    return false;
}

// Orders sections by serial, each [device N] before its [flash N].
bool Before(const Section& a, const Section& b) {
    return a.serial != b.serial ? a.serial < b.serial : !a.flash && b.flash;
}

// Pairs each [device N] with at most one [flash N], in order of serial number, in place.
bool Assemble(const std::string& name, std::vector<Section>& all, std::vector<SimRecord>& read,
              std::vector<SimRecord>* out, std::string* error) {
    // A file as written is in order already, and then nothing is moved.
    if (!std::is_sorted(all.begin(), all.end(), Before)) {
        std::vector<size_t> order(all.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return Before(all[a], all[b]); });
        std::vector<Section> sections;
        std::vector<SimRecord> records;
        for (const size_t i : order) {
            sections.push_back(all[i]);
            records.push_back(read[i]);
        }
        all.swap(sections);
        read.swap(records);
    }
    size_t made = 0;  // records, at the front of read
    for (size_t i = 0; i < all.size(); ++i) {
        const Section& sec = all[i];
        if (i > 0 && all[i - 1].serial == sec.serial && all[i - 1].flash == sec.flash) {
            *error = SimAtLine(name, sec.line_no, Header(sec.flash, sec.serial) + " given twice");
            return false;
        }
        if (!sec.flash) {
            if (made != i) {
                read[made] = read[i];
            }
            made += 1;
        } else if (made == 0 || read[made - 1].serial != sec.serial) {
            *error = SimAtLine(name, sec.line_no,
                               Header(true, sec.serial) + " without " + Header(false, sec.serial));
            return false;
        } else {
            read[made - 1].stored.has_flash = true;
            read[made - 1].stored.flash = read[i].stored.settings;
        }
    }
    read.resize(made);
    *out = std::move(read);
    return true;
}

// Each serial's power-on settings, the first device's where devices share a serial, in order of
// serial so that a section finds its own without a walk through every device.
using PowerOn = std::vector<std::pair<int32_t, const SimSettings*>>;

PowerOn PowerOnBySerial(const std::vector<SimDevice>& devices) {
    PowerOn all;
    all.reserve(devices.size());
    for (const SimDevice& d : devices) {
        all.emplace_back(d.serial, &d.defaults);
    }
    const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(all.begin(), all.end(), before)) {
        std::stable_sort(all.begin(), all.end(), before);
    }
    return all;
}

// The entry after the last one found, *next, is looked at first: a file as written has its
// sections in order of serial, as each device has its own.
const SimSettings* PowerOnOf(const PowerOn& all, int32_t serial, size_t* next) {
    size_t at = *next;
    if (at >= all.size() || all[at].first != serial || (at > 0 && all[at - 1].first == serial)) {
        at = static_cast<size_t>(
            std::lower_bound(all.begin(), all.end(), serial,
                             [](const auto& e, int32_t s) { return e.first < s; }) -
            all.begin());
    }
    *next = at + 1;
    return at < all.size() && all[at].first == serial ? all[at].second : nullptr;
}

// The sections of text, its first line numbered line_no, and what they hold; *ended once the end
// line is read.
bool ReadSections(const std::string& name, long line_no, std::string_view text,
                  const PowerOn& power_on, std::vector<Section>* sections,
                  std::vector<SimRecord>* read, bool* ended, std::string* error) {
    Open open = {nullptr, 0, 0};  // none before the first header and after the end line
    size_t next_power_on = 0;
    const auto take = [&](const SimLine& line, std::string* message) {
        // Most lines are a key in a section: looked at first.
        if (line.has_equals && open.stored != nullptr) {
            return TakeKey(open, line, message);
        }
        if (*ended) {
            *message = "text after the end line";
        } else if (line.section) {
            const bool flash = line.word == "flash";
            const auto serial = static_cast<int32_t>(line.number);
            sections->push_back(Section{line.line_no, flash, serial});
            // Made in place: a record is two profiles' worth of bytes.
            SimRecord& r = read->emplace_back();
            r.serial = serial;
            const SimSettings* settings = PowerOnOf(power_on, serial, &next_power_on);
            if (settings != nullptr) {
                r.stored.settings = *settings;
            }
            open = Open{&r.stored, kSimFieldCount + (flash ? 0 : 2), 0};
            return true;
        } else if (!line.has_equals) {
            *ended = true;
            open.stored = nullptr;
            return true;
        } else {
            *message = "key " + SimQuoted(line.word) + " outside a section";
        }
        return false;
    };
    static const SimShape shape = StateShape();
    return SimReadLines(name, line_no, shape, text, take, error);
}

}  // namespace

bool SimIsStateText(const std::string& bytes) {
    std::string_view rest;
    return bytes.empty() ||
           SimFirstLine(bytes, &rest).compare(0, sizeof kVersionWord - 1, kVersionWord) == 0;
}

bool SimStoredEqual(const SimStored& a, const SimStored& b) {
    return SimSettingsEqual(a.settings, b.settings) && Playing(a) == Playing(b) &&
           a.has_flash == b.has_flash && (!a.has_flash || SimSettingsEqual(a.flash, b.flash));
}

void SimAppendStateStart(std::string& out) {
    out.append(kVersionLine) += '\n';
    out +=
        "# The simulated phase shifters by serial number: live settings, what plays since when\n"
        "# (milliseconds since 1970) and the flash image. Delete the file to reset them all.\n";
}

void SimAppendRecord(std::string& out, const SimRecord& r) {
    const SimStored& st = r.stored;
    AppendSection(out, false, r.serial, st.settings);
    out.append("running = ").append(kRunNames[Playing(st).first]).append("\nstarted = ");
    SimAppendDecimal(out, Playing(st).second);
    out += '\n';
    if (st.has_flash) {
        AppendSection(out, true, r.serial, st.flash);
    }
}

void SimAppendStateEnd(std::string& out) {
    out.append("\n").append(kEndLine) += '\n';
}

std::string SimFormatState(std::vector<SimRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const SimRecord& a, const SimRecord& b) { return a.serial < b.serial; });
    std::string out;
    SimAppendStateStart(out);
    for (const SimRecord& r : records) {
        SimAppendRecord(out, r);
    }
    SimAppendStateEnd(out);
    return out;
}

bool SimParseState(std::string_view file, const std::string& name,
                   const std::vector<SimDevice>& devices, std::vector<SimRecord>* out,
                   std::string* error) {
    if (file.empty()) {
        *error = name + ": empty";
        return false;
    }
    std::string_view rest;
    const std::string_view first = SimFirstLine(file, &rest);
    if (first != kVersionLine) {
        *error = SimAtLine(name, 1,
                           "not a state file of this version: first line " + SimQuotedStart(first));
        return false;
    }
    // A record as written takes about 300 bytes, its flash image as many again.
    const size_t expected = std::min<size_t>(file.size() / 256 + 1, 2 * kSimMaxDevices);
    std::vector<Section> sections;
    std::vector<SimRecord> read;
    sections.reserve(expected);
    read.reserve(expected);
    bool ended = false;
    if (!ReadSections(name, 2, rest, PowerOnBySerial(devices), &sections, &read, &ended, error)) {
        return false;
    }
    if (!ended) {
        const long last = 1 + std::count(file.begin(), file.end(), '\n') - (file.back() == '\n');
        *error = SimAtLine(name, last, "no end line, the file is cut short");
        return false;
    }
    return Assemble(name, sections, read, out, error);
}

void SimPowerCycle(std::vector<SimRecord>* records) {
    // A device never saved powers on with its configured defaults, which no record holds.
    const auto unsaved = [](const SimRecord& r) { return !r.stored.has_flash; };
    records->erase(std::remove_if(records->begin(), records->end(), unsaved), records->end());
    for (SimRecord& r : *records) {
        r.stored = SimStored{r.stored.flash, SimRun::kNone, 0, true, r.stored.flash};
    }
}
