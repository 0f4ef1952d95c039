// The one line reader of both files, and the text helpers of the readers, writer and trace.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "sim_device.h"
#include "sim_host.h"
#include "sim_text.h"

namespace {

// A decimal integer: a '+' or a '-', then digits, nothing else.
struct NumberText {
    int64_t value;
    bool number;  // of that shape
    bool fits;    // in int64, and then it is value
};

// std::from_chars's shape, and a '+' unless a '-' follows.
NumberText ReadDecimal(std::string_view text) {
    const char* const end = text.data() + text.size();
    const size_t plus = text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0;
    NumberText n = {0, false, false};
    const std::from_chars_result r = std::from_chars(text.data() + plus, end, n.value);
    n.number = r.ptr == end && r.ec != std::errc::invalid_argument;
    n.fits = r.ec == std::errc{};
    return n;
}

constexpr char kBlanks[] = " \t";

std::string_view TrimLeft(std::string_view s) {
    return s.substr(std::min(s.find_first_not_of(kBlanks), s.size()));
}

std::string_view TrimRight(std::string_view s) {
    return s.substr(0, s.find_last_not_of(kBlanks) + 1);  // npos + 1: none left
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// Fills in the parts of a header; false with *message unless it has the shape. A header is
// "[word N]", blanks allowed around each part, then nothing or a '#' comment.
bool SplitHeader(const SimShape& shape, std::string_view t, SimLine* line, std::string* message) {
    const size_t close = t.find(']');
    const std::string_view after = Trim(t.substr(std::min(close, t.size() - 1) + 1));
    const std::string_view inside = Trim(t.substr(1, close - 1));
    const size_t blank = std::min(inside.find_first_of(kBlanks), inside.size());
    line->section = true;
    line->word = inside.substr(0, blank);
    line->value = TrimLeft(inside.substr(blank));
    const bool known = SimFind(shape.words, [&](auto& w) { return w == line->word; }) != nullptr;
    const NumberText n = ReadDecimal(line->value);
    const bool numbered = n.number && n.fits && n.value >= -shape.max - 1 && n.value <= shape.max;
    line->decimal = numbered;
    line->number = numbered ? n.value : 0;
    const bool ok =
        close != std::string_view::npos && (after.empty() || after[0] == '#') && known && numbered;
    if (!ok) {
        *message = "bad section header " + SimQuoted(t);
    }
    return ok;
}

// Fills in the parts of a line t that is no comment, which has no outer blanks; false with
// *message unless it has the shape.
bool Split(const SimShape& shape, std::string_view t, SimLine* line, std::string* message) {
    if (t[0] == '[') {
        return SplitHeader(shape, t, line, message);
    }
    const size_t eq = t.find('=');
    line->has_equals = eq != std::string_view::npos;
    if (!line->has_equals) {
        line->word = t;
        if (t != shape.bare) {
            *message = "missing '='";
        }
        return t == shape.bare;
    }
    line->word = TrimRight(t.substr(0, eq));
    line->rest = TrimLeft(t.substr(eq + 1));
    line->value = TrimRight(line->rest.substr(0, line->rest.find('#')));
    const NumberText n = ReadDecimal(line->value);
    line->decimal = n.number && n.fits;
    line->number = n.value;
    return true;
}

// The header at text's byte at, when a written file lays it out so: "[word N]", N decimal digits
// after an optional '-', then LF or the text's end. Fills in its parts, as SplitHeader would, and
// returns where the next line starts; 0 for any other line.
size_t HeaderAsWritten(const SimShape& shape, std::string_view text, size_t at, SimLine* line) {
    const char* const begin = text.data() + at;
    const char* const end = text.data() + text.size();
    const std::string* word = shape.words.data();
    const std::string* const words_end = *begin == '[' ? word + shape.words.size() : word;
    while (word != words_end &&
           (static_cast<size_t>(end - begin) < word->size() + 3 || begin[word->size() + 1] != ' ' ||
            !SimSameBytes(begin + 1, word->data(), word->size()))) {
        ++word;
    }
    if (word == words_end) {
        return 0;
    }
    const char* const value = begin + word->size() + 2;
    int64_t n = 0;
    const std::from_chars_result r = std::from_chars(value, end, n);
    const char* const stop = r.ptr;
    if (r.ec != std::errc{} || n < -shape.max - 1 || n > shape.max || stop == end || *stop != ']' ||
        (stop + 1 != end && stop[1] != '\n') || stop + 1 - begin > kSimMaxLineLength) {
        return 0;
    }
    const std::string_view number(value, static_cast<size_t>(stop - value));
    *line = SimLine{0, true, false, true, n, *word, number, {}, shape.keys.size()};
    return static_cast<size_t>(stop + 1 - text.data()) + 1;
}

}  // namespace

SimSplit SimSplitAny(const SimShape& shape, std::string_view text, size_t* at, long line_no,
                     SimLine* line, std::string* message) {
    const size_t header = HeaderAsWritten(shape, text, *at, line);
    if (header != 0) {
        *at = header;
        line->line_no = line_no;
        return SimSplit::kLine;
    }
    *line = SimLine{};
    line->line_no = line_no;
    line->key = shape.keys.size();
    const size_t end = text[*at] == '\n' ? *at : std::min(text.find('\n', *at), text.size());
    // The CR is looked for in the line itself, so an empty line never reads before it.
    std::string_view bytes = text.substr(*at, end - *at);
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.remove_suffix(1);
    }
    *at = end + 1;
    const std::string_view t = Trim(bytes);
    if (bytes.size() > static_cast<size_t>(kSimMaxLineLength)) {
        *message = "line longer than " + SimDecimal(kSimMaxLineLength) + " bytes";
        return SimSplit::kRefused;
    }
    if (t.empty() || t[0] == '#') {
        return SimSplit::kNone;
    }
    if (!Split(shape, t, line, message)) {
        return SimSplit::kRefused;
    }
    if (line->has_equals) {
        const auto& keys = shape.keys;
        line->key =
            static_cast<size_t>(std::find(keys.begin(), keys.end(), line->word) - keys.begin());
    }
    return SimSplit::kLine;
}

// Editors on Windows like to start a UTF-8 file with a byte-order mark.
std::string_view SimWithoutMark(std::string_view text) {
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    return text.substr(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
}

std::string_view SimFirstLine(std::string_view text, std::string_view* rest) {
    const std::string_view body = SimWithoutMark(text);
    const size_t end = std::min(body.find('\n'), body.size());
    *rest = body.substr(std::min(end + 1, body.size()));
    return body.substr(0, end - (end > 0 && body[end - 1] == '\r'));
}

bool SimReadKeyNumber(std::string_view key, std::string_view value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message) {
    const NumberText r = ReadDecimal(value);
    if (r.number && r.fits && r.value >= lo && r.value <= hi) {
        *out = r.value;
        return true;
    }
    *message = "value " + SimQuoted(value) + " of '" + std::string(key) + "' is " +
               (r.number ? "out of range " + SimDecimal(lo) + ".." + SimDecimal(hi)
                         : std::string("not a decimal integer"));
    return false;
}

void SimAppendDecimal(std::string& out, int64_t value) {
    // The longest value, INT64_MIN, takes 20 characters, and to_chars adds no terminator.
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
        // Unsigned, or bytes from 0x80 up could be negative and index outside kHex.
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

std::string SimQuoted(std::string_view s) {
    return "'" + SimEscape(s.data(), s.size()) + "'";
}

std::string SimQuotedStart(std::string_view s) {
    return SimQuoted(std::string(s.substr(0, 40)) + (s.size() > 40 ? "..." : ""));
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
