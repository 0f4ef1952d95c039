#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>

#include "cli.h"

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// The C locale's white space; fixed here so that no locale table can widen it.
template <typename Char>
bool IsBlank(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Char>
int32_t LenientToIntIn(const Char* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    int64_t magnitude = 0;
    for (; DecimalDigitValue(*text) >= 0; ++text) {
        // Capping keeps the sum far from int64 overflow while the digits run on.
        magnitude = magnitude * 10 + DecimalDigitValue(*text);
        if (magnitude > kIntMax + 1) {
            magnitude = kIntMax + 1;
        }
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > kIntMax) {
        return static_cast<int32_t>(kIntMax);
    }
    if (value < kIntMin) {
        return static_cast<int32_t>(kIntMin);
    }
    return static_cast<int32_t>(value);
}

// Truncates toward zero; converting a NaN or an out-of-range real to int is undefined.
int32_t TruncateSaturating(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483648.0) {
        return static_cast<int32_t>(kIntMax);
    }
    if (value <= -2147483649.0) {
        return static_cast<int32_t>(kIntMin);
    }
    return static_cast<int32_t>(value);
}

// Every multiple of 100000 hertz below 2^53 is a double, and so is 100000: from a correctly
// rounded reading, one division gives such a count exactly, however the text spells it.
int32_t UnitsFromHertz(double hertz) {
    return TruncateSaturating(hertz / 100000.0);
}

template <typename Char>
void LowerAsciiIn(Char* text) {
    for (; *text != 0; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<Char>(*text - 'A' + 'a');
        }
    }
}

}  // namespace

int32_t LenientToInt(const wchar_t* text) {
    return LenientToIntIn(text);
}

int32_t LenientToInt(const char* text) {
    return LenientToIntIn(text);
}

int32_t FrequencyFromHertz(const wchar_t* text) {
    return UnitsFromHertz(std::wcstod(text, nullptr));
}

int32_t FrequencyFromHertz(const char* text) {
    // atof is strtod by definition; some Windows runtimes' atof reads no inf or hex floats.
    return UnitsFromHertz(std::strtod(text, nullptr));
}

void LowerAscii(wchar_t* text) {
    LowerAsciiIn(text);
}

void LowerAscii(char* text) {
    LowerAsciiIn(text);
}
