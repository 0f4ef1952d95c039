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
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Capping keeps the sum far from int64 overflow while the digits run on.
        magnitude = magnitude * 10 + (*text - '0');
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
template <typename Real>
int32_t TruncateSaturating(Real value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<Real>(2147483648.0)) {
        return static_cast<int32_t>(kIntMax);
    }
    if (value <= static_cast<Real>(-2147483649.0)) {
        return static_cast<int32_t>(kIntMin);
    }
    return static_cast<int32_t>(value);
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

int32_t FrequencyFromHertzSingle(const wchar_t* text) {
    float hertz = std::wcstof(text, nullptr);
    float units = hertz / 100000.0f;
    return TruncateSaturating(units);
}

int32_t FrequencyFromHertzDouble(const char* text) {
    // atof is strtod by definition; some Windows runtimes' atof reads no inf or hex floats.
    double hertz = std::strtod(text, nullptr);
    double units = hertz / 100000.0;
    return TruncateSaturating(units);
}

void LowerAscii(wchar_t* text) {
    LowerAsciiIn(text);
}

void LowerAscii(char* text) {
    LowerAsciiIn(text);
}
