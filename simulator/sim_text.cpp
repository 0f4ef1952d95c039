// Text helpers shared by the readers of the configuration and of the state file.
#include "sim.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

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

std::string SimTrim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string SimQuoted(const std::string& s) {
    return "'" + SimEscape(s.data(), s.size()) + "'";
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
