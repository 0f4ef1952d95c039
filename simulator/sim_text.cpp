// Text helpers of the readers, the writer and the trace.
#include <charconv>

#include "sim.h"

// Accepts one optional sign and then decimal digits only, with no blanks, so callers trim first.
// *out is written only for kOk.
SimNumber SimParseInteger(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Catches both the empty string and a lone sign.
    if (i == s.size()) {
        return SimNumber::kNotNumber;
    }
    int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        // Checked even after the value has saturated, so a long run of digits with a letter at its
        // end is still kNotNumber, not kOutOfRange.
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

// Turns the result of SimParseInteger into a message that quotes the value as written; on success
// *message is left alone.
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

bool SimIsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string SimTrim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && SimIsBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && SimIsBlank(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

void SimAppendDecimal(std::string& out, int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. No terminator is written, hence the end pointer below.
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

std::string SimDecimal(int64_t value) {
    std::string out;
    SimAppendDecimal(out, value);
    return out;
}

// Takes a length rather than stopping at a NUL, which comes out as \x00. The result is printable
// ASCII on one line whatever the input.
std::string SimEscape(const char* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, since a byte above 0x7f could otherwise be negative and index outside kHex.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            out += "\\x";
            // Two digits each time, high half first: byte 0x1f becomes \x1f and byte 1 becomes
            // \x01.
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

std::string SimAtLine(const std::string& name, long line_no, const std::string& message) {
    return name + ":" + SimDecimal(line_no) + ": " + message;
}
