// The state file's text, written and read back. Anything but what this version writes is
// refused, so that a damaged or foreign file is set aside instead of half believed.
#include <charconv>
#include <utility>

#include "sim_device.h"
#include "sim_state_text.h"
#include "sim_text.h"

namespace {

const char kVersionWord[] = "ostrel-sim-state ";  // then the version
const char kVersionLine[] = "ostrel-sim-state 1";
const char kEndLine[] = "end";  // the last line, so a file cut short shows it

const SimShape kShape = {{"device", "flash"}, INT32_MAX, kEndLine};

const char* const kRunNames[] = {"none", "ramp", "profile_once", "profile_repeating"};  // by SimRun

constexpr int64_t kMaxStarted = 100000000000000000;  // far beyond any clock's milliseconds

std::string Header(bool flash, int32_t serial) {
    return std::string("[") + (flash ? "flash " : "device ") + SimDecimal(serial) + "]";
}

void AppendLine(std::string& out, const char* key, const std::string& value) {
    out.append(key).append(value.empty() ? " =" : " = ").append(value) += '\n';
}

void AppendSection(std::string& out, bool flash, int32_t serial, const SimSettings& s) {
    out += "\n" + Header(flash, serial) + "\n";
    for (size_t i = 0; i < kSimFieldCount; ++i) {
        AppendLine(out, kSimFields[i].key, SimFieldText(kSimFields[i], s));
    }
}

// What plays and since when, as written: within what the reader takes, whatever a clock said.
std::pair<int, int64_t> Playing(const SimStored& st) {
    const int run = static_cast<int>(st.run);
    return {run >= 0 && run < 4 ? run : 0,
            std::clamp(st.run_started_ms, -kMaxStarted, kMaxStarted)};
}

// One [device N] or [flash N] section as read; a flash section holds settings only. A key it
// lacks keeps the device's power-on setting, so that a setting added later sets no file aside.
struct Section {
    long line_no;  // of its header
    bool flash;
    int32_t serial;
    uint64_t seen;  // a bit for each key read, by its number as in KeyName
    SimStored stored;
};

// Keys by number: each field's, then "running" and "started", which [device N] alone has.
const char* KeyName(size_t i) {
    return i < kSimFieldCount ? kSimFields[i].key : i == kSimFieldCount ? "running" : "started";
}

bool TakeKey(Section& sec, const std::string& key, const std::string& value, std::string* message) {
    const size_t count = kSimFieldCount + (sec.flash ? 0 : 2);
    size_t i = 0;
    while (i < count && key != KeyName(i)) {
        ++i;
    }
    const bool twice = (sec.seen >> i & 1) != 0;
    sec.seen |= uint64_t{1} << i;
    const auto run = std::find(std::begin(kRunNames), std::end(kRunNames), value);
    if (i == count) {
        *message = "unknown key " + SimQuoted(key);
    } else if (twice) {
        *message = "key " + SimQuoted(key) + " given twice";
    } else if (i < kSimFieldCount) {
        return SimReadField(kSimFields[i], value, &sec.stored.settings, message);
    } else if (i > kSimFieldCount) {
        return SimReadKeyNumber(key, value, -kMaxStarted, kMaxStarted, &sec.stored.run_started_ms,
                                message);
    } else if (run == std::end(kRunNames)) {
        *message = "value " + SimQuoted(value) + " of 'running' is unknown";
    } else {
        sec.stored.run = static_cast<SimRun>(run - std::begin(kRunNames));
        return true;
    }
    return false;
}

// Pairs each [device N] with at most one [flash N], in order of serial number.
bool Assemble(const std::string& name, std::vector<Section>& all, std::vector<SimRecord>* out,
              std::string* error) {
    std::stable_sort(all.begin(), all.end(), [](const Section& a, const Section& b) {
        return a.serial != b.serial ? a.serial < b.serial : !a.flash && b.flash;
    });
    std::vector<SimRecord> records;
    for (size_t i = 0; i < all.size(); ++i) {
        const Section& sec = all[i];
        if (i > 0 && all[i - 1].serial == sec.serial && all[i - 1].flash == sec.flash) {
            *error = SimAtLine(name, sec.line_no, Header(sec.flash, sec.serial) + " given twice");
            return false;
        }
        if (!sec.flash) {
            records.push_back(SimRecord{sec.serial, sec.stored});
        } else if (records.empty() || records.back().serial != sec.serial) {
            *error = SimAtLine(name, sec.line_no,
                               Header(true, sec.serial) + " without " + Header(false, sec.serial));
            return false;
        } else {
            records.back().stored.has_flash = true;
            records.back().stored.flash = sec.stored.settings;
        }
    }
    *out = std::move(records);
    return true;
}

// The sections of text, its first line numbered line_no; *ended once the end line is read.
bool ReadSections(const std::string& name, long line_no, std::string_view text,
                  const std::function<SimSettings(int32_t serial)>& power_on,
                  std::vector<Section>* sections, bool* ended, std::string* error) {
    const auto take = [&](const SimLine& line, std::string* message) {
        if (*ended) {
            *message = "text after the end line";
        } else if (line.section) {
            const auto serial = static_cast<int32_t>(line.number);
            sections->push_back(
                Section{line.line_no, line.word == "flash", serial, 0, SimStored{}});
            sections->back().stored.settings = power_on ? power_on(serial) : SimSettings{};
            return true;
        } else if (!line.has_equals) {
            *ended = true;
            return true;
        } else if (sections->empty()) {
            *message = "key " + SimQuoted(line.word) + " outside a section";
        } else {
            return TakeKey(sections->back(), line.word, line.value, message);
        }
        return false;
    };
    return SimReadLines(name, line_no, kShape, text, take, error);
}

// Each record's sections, by serial, where the text is laid out as this version writes it: the
// start, then records of rising serial, each from the blank line before its "[device N]", then
// the end. False for any other text.
bool Split(std::string_view text, std::vector<std::pair<int32_t, std::string_view>>* parts) {
    std::string start;
    std::string end;
    SimAppendStateStart(start);
    SimAppendStateEnd(end);
    const std::string_view header = "\n[device ";
    if (text.size() < start.size() + end.size() || text.compare(0, start.size(), start) != 0 ||
        text.substr(text.size() - end.size()) != end) {
        return false;
    }
    std::string_view body = text.substr(start.size(), text.size() - start.size() - end.size());
    while (!body.empty()) {
        const size_t next = std::min(body.find("\n\n[device ", 1), body.size() - 1) + 1;
        const std::string_view part = body.substr(0, next);
        int32_t serial = 0;
        const char* digits = part.data() + std::min(header.size(), part.size());
        const std::from_chars_result r = std::from_chars(digits, part.data() + part.size(), serial);
        const bool rising = parts->empty() || serial > parts->back().first;
        if (part.compare(0, header.size(), header) != 0 || r.ec != std::errc() ||
            r.ptr == part.data() + part.size() || *r.ptr != ']' || !rising) {
            return false;
        }
        parts->emplace_back(serial, part);
        body.remove_prefix(next);
    }
    return true;
}

// Reads one record's sections, split from a file as written; false unless they hold that one
// record (a [device N] and at most its [flash N]) and nothing else.
bool ReadRecord(const std::string& name, std::string_view part, int32_t serial,
                const std::function<SimSettings(int32_t serial)>& power_on,
                std::vector<SimRecord>* records) {
    std::vector<Section> sections;
    bool ended = false;
    std::string ignored;  // a damaged record is read again with the whole file, for its message
    if (!ReadSections(name, 2, part, power_on, &sections, &ended, &ignored) || ended) {
        return false;
    }
    std::vector<SimRecord> one;
    if (!Assemble(name, sections, &one, &ignored) || one.size() != 1 || one[0].serial != serial) {
        return false;
    }
    records->push_back(one[0]);
    return true;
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
    out += std::string(kVersionLine) + "\n";
    out +=
        "# The simulated phase shifters by serial number: live settings, what plays since when\n"
        "# (milliseconds since 1970) and the flash image. Delete the file to reset them all.\n";
}

void SimAppendRecord(std::string& out, const SimRecord& r) {
    const SimStored& st = r.stored;
    AppendSection(out, false, r.serial, st.settings);
    AppendLine(out, "running", kRunNames[Playing(st).first]);
    AppendLine(out, "started", SimDecimal(Playing(st).second));
    if (st.has_flash) {
        AppendSection(out, true, r.serial, st.flash);
    }
}

void SimAppendStateEnd(std::string& out) {
    out += "\n" + std::string(kEndLine) + "\n";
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

bool SimParseState(const std::string& file, const std::string& name,
                   const std::function<SimSettings(int32_t serial)>& power_on,
                   std::vector<SimRecord>* out, std::string* error) {
    if (file.empty()) {
        *error = name + ": empty";
        return false;
    }
    std::string_view rest;
    const std::string first(SimFirstLine(file, &rest));
    if (first != kVersionLine) {
        *error = SimAtLine(name, 1,
                           "not a state file of this version: first line " + SimQuotedStart(first));
        return false;
    }
    std::vector<Section> sections;
    bool ended = false;
    if (!ReadSections(name, 2, rest, power_on, &sections, &ended, error)) {
        return false;
    }
    if (!ended) {
        const long last = 1 + std::count(file.begin(), file.end(), '\n') - (file.back() == '\n');
        *error = SimAtLine(name, last, "no end line, the file is cut short");
        return false;
    }
    return Assemble(name, sections, out, error);
}

bool SimParseStateKnowing(const std::string& file, const std::string& name,
                          const std::function<SimSettings(int32_t serial)>& power_on,
                          const std::function<const SimStored*(int32_t, std::string_view)>& known,
                          std::vector<SimRecord>* out, std::vector<std::string_view>* texts,
                          std::string* error) {
    std::vector<std::pair<int32_t, std::string_view>> parts;
    std::vector<SimRecord> records;
    bool read = Split(file, &parts);
    for (size_t i = 0; read && i < parts.size(); ++i) {
        const auto [serial, part] = parts[i];
        const SimStored* same = known(serial, part);
        if (same != nullptr) {
            records.push_back(SimRecord{serial, *same});
        } else {
            read = ReadRecord(name, part, serial, power_on, &records);
        }
    }
    texts->clear();
    if (!read) {  // not laid out as written, or damaged: the whole file read, for its message
        read = SimParseState(file, name, power_on, out, error);
        texts->resize(read ? out->size() : 0);
        return read;
    }
    *out = std::move(records);
    for (const auto& part : parts) {
        texts->push_back(part.second);
    }
    return true;
}

void SimPowerCycle(std::vector<SimRecord>* records) {
    // A device never saved powers on with its configured defaults, which no record holds.
    const auto unsaved = [](const SimRecord& r) { return !r.stored.has_flash; };
    records->erase(std::remove_if(records->begin(), records->end(), unsaved), records->end());
    for (SimRecord& r : *records) {
        r.stored = SimStored{r.stored.flash, SimRun::kNone, 0, true, r.stored.flash};
    }
}
