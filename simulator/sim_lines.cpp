// The text of both files: the line reader, which splits lines, skips comments and blank
// lines, and hands on section headers and key lines (each file's own reader says which keys
// it accepts), and the text helpers of the readers, the writer and the trace.
#include <algorithm>
#include <charconv>
#include <utility>

#include "sim.h"

namespace {

const char kBlanks[] = " \t";

std::string Trim(const std::string& s) {
    const size_t begin = s.find_first_not_of(kBlanks);
    return begin == std::string::npos ? ""
                                      : s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

bool Fail(SimLineReader& r, const std::string& message) {
    r.error = SimAtLine(r.name, r.line_no, message);
    return false;
}

bool TooLong(SimLineReader& r) {
    return Fail(r, "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes");
}

// "[word N]", blanks allowed around each part, then nothing or a '#' comment.
bool ReadSection(const std::string& t, SimLine* line) {
    const size_t close = t.find(']');
    if (close == std::string::npos) {
        return false;
    }
    const std::string after = Trim(t.substr(close + 1));
    const std::string inside = Trim(t.substr(1, close - 1));
    const size_t blank = std::min(inside.find_first_of(kBlanks), inside.size());
    if (!(after.empty() || after[0] == '#') || blank == 0 || blank == inside.size()) {
        return false;
    }
    line->section = true;
    line->word = inside.substr(0, blank);
    line->value = Trim(inside.substr(blank));
    return true;
}

bool TakeLine(SimLineReader& r) {
    std::string& bytes = r.pending;
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
    }
    if (bytes.size() > static_cast<size_t>(kSimMaxLineLength)) {
        return TooLong(r);
    }
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    if (r.line_no == 1 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    SimLine line{};
    line.line_no = r.line_no;
    line.text = Trim(bytes);
    const std::string& t = line.text;
    if (t.empty() || t[0] == '#') {
        return true;
    }
    if (t[0] == '[') {
        if (!ReadSection(t, &line)) {
            return Fail(r, "bad section header " + SimQuoted(t));
        }
    } else {
        const size_t eq = t.find('=');
        line.has_equals = eq != std::string::npos;
        line.word = line.has_equals ? Trim(t.substr(0, eq)) : t;
        if (line.has_equals) {
            line.rest = Trim(t.substr(eq + 1));
            line.value = Trim(line.rest.substr(0, line.rest.find('#')));
        }
    }
    std::string message;
    return r.take(line, &message) || Fail(r, message);
}

}  // namespace

void SimLinesBegin(SimLineReader& r, const std::string& name, long first_line, SimLineTaker take) {
    r.name = name;
    r.line_no = first_line;
    r.pending.clear();
    r.take = std::move(take);
    r.error.clear();
}

bool SimLinesFeed(SimLineReader& r, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            if (!TakeLine(r)) {
                return false;
            }
            r.pending.clear();
            ++r.line_no;
        } else if (r.pending.size() > static_cast<size_t>(kSimMaxLineLength)) {
            // One byte beyond the limit is a CR that TakeLine strips; stop before a huge line
            // (or an endless file) is gathered.
            return TooLong(r);
        } else {
            r.pending.push_back(data[i]);
        }
    }
    return true;
}

bool SimLinesEnd(SimLineReader& r) {
    return r.pending.empty() || TakeLine(r);
}

SimNumber SimParseInteger(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) {
        return SimNumber::kNotNumber;
    }
    int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return SimNumber::kNotNumber;
        }
        // Saturates beyond 1e17, so no digit string can overflow and every saturated value
        // is out of range.
        if (magnitude <= 100000000000000000) {
            magnitude = magnitude * 10 + (s[i] - '0');
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < lo || value > hi) {
        return SimNumber::kOutOfRange;
    }
    *out = value;
    return SimNumber::kOk;
}

bool SimReadKeyNumber(const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message) {
    switch (SimParseInteger(value, lo, hi, out)) {
        case SimNumber::kOk:
            return true;
        case SimNumber::kNotNumber:
            *message = "value " + SimQuoted(value) + " of '" + key + "' is not a decimal integer";
            return false;
        default:
            *message = "value " + SimQuoted(value) + " of '" + key + "' is out of range " +
                       SimDecimal(lo) + ".." + SimDecimal(hi);
            return false;
    }
}

void SimAppendDecimal(std::string& out, int64_t value) {
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

std::string SimDecimal(int64_t value) {
    std::string out;
    SimAppendDecimal(out, value);
    return out;
}

std::string SimEscape(const char* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string SimQuoted(const std::string& s) {
    return "'" + SimEscape(s.data(), s.size()) + "'";
}

std::string SimQuotedStart(const std::string& s) {
    return SimQuoted(s.substr(0, 40) + (s.size() > 40 ? "..." : ""));
}

std::string SimAtLine(const std::string& name, long line_no, const std::string& message) {
    return name + ":" + SimDecimal(line_no) + ": " + message;
}
