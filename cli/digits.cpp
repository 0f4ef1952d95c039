#include "cli.h"

namespace {

// The zero of each Unicode decimal digit set that Windows' runtime reads as digits in
// _wtoi and wcstol; each set runs from its zero to its nine without a gap.
constexpr char32_t kDigitZeros[] = {
    0x0030,  // ASCII
    0x0660,  // Arabic-Indic
    0x06F0,  // Extended Arabic-Indic
    0x0966,  // Devanagari
    0x09E6,  // Bengali
    0x0A66,  // Gurmukhi
    0x0AE6,  // Gujarati
    0x0B66,  // Oriya
    0x0C66,  // Telugu
    0x0CE6,  // Kannada
    0x0D66,  // Malayalam
    0x0E50,  // Thai
    0x0ED0,  // Lao
    0x0F20,  // Tibetan
    0x1040,  // Myanmar
    0x17E0,  // Khmer
    0x1810,  // Mongolian
    0xFF10,  // full-width
};

}  // namespace

int DecimalDigitValue(wchar_t c) {
    // Through char32_t, so that a negative wchar_t is no digit on any platform.
    const char32_t code = static_cast<char32_t>(c);
    for (char32_t zero : kDigitZeros) {
        if (code >= zero && code <= zero + 9) {
            return static_cast<int>(code - zero);
        }
    }
    return -1;
}

int DecimalDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return -1;
}
