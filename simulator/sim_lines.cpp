// The one line reader of both files, and the text helpers of the readers, writer and trace.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "sim_device.h"
#include "sim_host.h"
#include "sim_text.h"

namespace {

// The digits at p gathered into *magnitude, exact for up to 19; returns where they end.
const char* Digits(const char* p, const char* end, uint64_t* magnitude) {
    uint64_t m = 0;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) {
            break;
        }
        m = m * 10 + digit;
    }
    *magnitude = m;
    return p;
}

// A decimal integer: a '+' or a '-', then digits, nothing else.
struct NumberText {
    int64_t value;
    bool number;  // of that shape
    bool fits;    // in int64, and then it is value
};

// std::from_chars's shape, and a '+' unless a '-' follows.
NumberText ReadDecimal(std::string_view text) {
    const char* c = text.data();
    const char* const end = c + text.size();
    c += text.size() > 1 && c[0] == '+' && c[1] != '-' ? 1 : 0;
    const bool negative = c != end && *c == '-';
    const char* const digits = c + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    c = Digits(digits, end, &magnitude);
    // Within int64, -2^63 to 2^63 - 1: 18 digits always are, and past its leading zeros a
    // number of 19 is gathered exactly.
    const char* significant = digits;
    while (significant != c && *significant == '0') {
        ++significant;
    }
    const bool fits = c - digits <= 18 || (c - significant <= 19 &&
                                           magnitude <= (uint64_t{1} << 63) - (negative ? 0 : 1));
    const int64_t n =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return {n, c == end && c != digits, fits};
}

// Most bytes are above a blank, so one comparison tells them apart.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t');
}

std::string_view TrimLeft(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && IsBlank(s[n])) {
        ++n;
    }
    s.remove_prefix(n);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) {
        --n;
    }
    s.remove_suffix(s.size() - n);
    return s;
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
    size_t blank = 0;
    while (blank < inside.size() && !IsBlank(inside[blank])) {
        ++blank;
    }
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
    // A value is most often a few bytes: looked through here, not handed to memchr.
    size_t hash = 0;
    while (hash < line->rest.size() && line->rest[hash] != '#') {
        ++hash;
    }
    line->value = TrimRight(line->rest.substr(0, hash));
    const NumberText n = ReadDecimal(line->value);
    line->decimal = n.number && n.fits;
    line->number = n.value;
    return true;
}

// The key's number in keys, keys.size() for none.
size_t KeyNumber(const std::vector<std::string_view>& keys, std::string_view word) {
    size_t i = 0;
    while (i < keys.size() && keys[i] != word) {
        ++i;
    }
    return i;
}

// The header at text's byte at, when a written file lays it out so: "[word N]" with N at most 18
// digits after an optional '-', then LF or the text's end. Fills in its parts, as SplitHeader
// would, and returns where the next line starts; 0 for any other line.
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
    const char* const digits = value + (value != end && *value == '-' ? 1 : 0);
    uint64_t magnitude = 0;
    const char* const stop = Digits(digits, end, &magnitude);
    const auto n = static_cast<int64_t>(digits != value ? 0 - magnitude : magnitude);
    if (stop == digits || stop - digits > 18 || n < -shape.max - 1 || n > shape.max ||
        stop == end || *stop != ']' || (stop + 1 != end && stop[1] != '\n') ||
        stop + 1 - begin > kSimMaxLineLength) {
        return 0;
    }
    *line = SimLine{};
    line->section = true;
    line->decimal = true;
    line->number = n;
    line->word = *word;
    line->value = std::string_view(value, static_cast<size_t>(stop - value));
    line->key = shape.keys.size();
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
        line->key = KeyNumber(shape.keys, line->word);
    }
    return SimSplit::kLine;
}

// Editors on Windows like to start a UTF-8 file with a byte-order mark.
std::string_view SimWithoutMark(std::string_view text) {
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
