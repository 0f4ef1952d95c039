// The line reader of both files: it splits lines, skips comments and blank lines, and hands
// on section headers and key lines; each file's own reader says which keys it accepts.
#include <utility>

#include "sim.h"

namespace {

bool Fail(SimLineReader& r, const std::string& message) {
    r.error = SimAtLine(r.name, r.line_no, message);
    return false;
}

// "[word N]", blanks allowed around each part, then nothing or a '#' comment.
bool ReadSection(const std::string& t, SimLine* line) {
    const size_t close = t.find(']');
    if (close == std::string::npos) {
        return false;
    }
    const std::string after = SimTrim(t.substr(close + 1));
    const std::string inside = SimTrim(t.substr(1, close - 1));
    size_t blank = 0;
    while (blank < inside.size() && !SimIsBlank(inside[blank])) {
        ++blank;
    }
    if (!(after.empty() || after[0] == '#') || blank == 0 || blank == inside.size()) {
        return false;
    }
    line->section = true;
    line->word = inside.substr(0, blank);
    line->value = SimTrim(inside.substr(blank));
    return true;
}

bool TakeLine(SimLineReader& r) {
    std::string& bytes = r.pending;
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
    }
    if (bytes.size() > static_cast<size_t>(kSimMaxLineLength)) {
        return Fail(r, "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes");
    }
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    if (r.line_no == 1 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    SimLine line{};
    line.line_no = r.line_no;
    line.text = SimTrim(bytes);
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
        line.word = line.has_equals ? SimTrim(t.substr(0, eq)) : t;
        if (line.has_equals) {
            line.rest = SimTrim(t.substr(eq + 1));
            line.value = SimTrim(line.rest.substr(0, line.rest.find('#')));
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
            return Fail(r, "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes");
        } else {
            r.pending.push_back(data[i]);
        }
    }
    return true;
}

bool SimLinesEnd(SimLineReader& r) {
    return r.pending.empty() || TakeLine(r);
}
