// The one line reader of both files, and the text helpers of the readers, writer and trace.
#include <charconv>

#include "sim_device.h"
#include "sim_host.h"
#include "sim_text.h"

namespace {

const char kBlanks[] = " \t";

std::string Trim(const std::string& s) {
    const size_t begin = s.find_first_not_of(kBlanks);
    return begin == std::string::npos ? ""
                                      : s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

// Editors on Windows like to start a UTF-8 file with a byte-order mark.
std::string_view WithoutMark(std::string_view text) {
    return text.substr(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
}

// Fills in the parts of a line that is no comment; "" when it has the shape, else why not. A
// header is "[word N]", blanks allowed around each part, then nothing or a '#' comment.
std::string Split(const SimShape& shape, SimLine* line) {
    const std::string& t = line->text;
    if (t[0] == '[') {
        const size_t close = t.find(']');
        const std::string after = Trim(t.substr(std::min(close, t.size() - 1) + 1));
        const std::string inside = Trim(t.substr(1, close - 1));
        const size_t blank = std::min(inside.find_first_of(kBlanks), inside.size());
        line->section = true;
        line->word = inside.substr(0, blank);
        line->value = Trim(inside.substr(blank));
        const bool known =
            SimFind(shape.words, [&](auto& w) { return w == line->word; }) != nullptr;
        std::string unused;
        const bool numbered = SimReadKeyNumber(line->word, line->value, -shape.max - 1, shape.max,
                                               &line->number, &unused);
        const bool ok =
            close != std::string::npos && (after.empty() || after[0] == '#') && known && numbered;
        return ok ? "" : "bad section header " + SimQuoted(t);
    }
    const size_t eq = t.find('=');
    line->has_equals = eq != std::string::npos;
    line->word = line->has_equals ? Trim(t.substr(0, eq)) : t;
    if (line->has_equals) {
        line->rest = Trim(t.substr(eq + 1));
        line->value = Trim(line->rest.substr(0, line->rest.find('#')));
    }
    return line->has_equals || t == shape.bare ? "" : "missing '='";
}

}  // namespace

bool SimReadLines(const std::string& name, long line_no, const SimShape& shape,
                  std::string_view text,
                  const std::function<bool(const SimLine& line, std::string* message)>& take,
                  std::string* error) {
    text = line_no == 1 ? WithoutMark(text) : text;
    for (size_t at = 0; at < text.size(); ++line_no) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view bytes =
            text.substr(at, end - at - (end > at && text[end - 1] == '\r'));
        at = end + 1;
        SimLine line{};
        line.line_no = line_no;
        line.text = Trim(std::string(bytes.substr(0, kSimMaxLineLength + 1)));
        std::string message;
        if (bytes.size() > static_cast<size_t>(kSimMaxLineLength)) {
            message = "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes";
        } else if (line.text.empty() || line.text[0] == '#') {
            continue;
        } else {
            message = Split(shape, &line);
        }
        bool taken = message.empty();
        if (taken) {
            taken = take(line, &message);
        }
        if (!taken) {
            *error = SimAtLine(name, line_no, message);
            return false;
        }
    }
    return true;
}

std::string_view SimFirstLine(std::string_view text, std::string_view* rest) {
    const std::string_view body = WithoutMark(text);
    const size_t end = std::min(body.find('\n'), body.size());
    *rest = body.substr(std::min(end + 1, body.size()));
    return body.substr(0, end - (end > 0 && body[end - 1] == '\r'));
}

bool SimReadKeyNumber(const std::string& key, const std::string& value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message) {
    // std::from_chars takes a '-' but not a '+'.
    const char* begin = value.data() + (value.size() > 1 && value[0] == '+' && value[1] != '-');
    const char* end = value.data() + value.size();
    int64_t n = 0;
    const std::from_chars_result r = std::from_chars(begin, end, n);
    const bool number = r.ptr == end && r.ec != std::errc::invalid_argument;
    if (number && r.ec == std::errc() && n >= lo && n <= hi) {
        *out = n;
        return true;
    }
    *message = "value " + SimQuoted(value) + " of '" + key + "' is " +
               (number ? "out of range " + SimDecimal(lo) + ".." + SimDecimal(hi)
                       : std::string("not a decimal integer"));
    return false;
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

std::string SimSeconds(int ms) {
    return SimDecimal(ms / 1000) + " s";
}

std::string SimEscape(const char* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : std::string_view(data, n)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) {
            out += {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
        } else {
            out += c == '"' || c == '\\' ? "\\" : "";
            out += c;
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

void SimComplain(const std::string& message) {
    // A path may hold a line end; the message stays one line.
    std::string line = "ZEK simulator: ";
    for (const char c : message) {
        line += static_cast<unsigned char>(c) < 0x20 ? SimEscape(&c, 1) : std::string(1, c);
    }
    SimHostWriteError(line + '\n');
}
