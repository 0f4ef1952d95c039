// The lenient conversions, checked against the C library's strtoll where their rules agree
// (blanks, one sign, decimal digits, saturation at the 32-bit limits). The wide integer
// reading must equal the narrow reading of the same text with each digit of another set
// written as its ASCII digit and any other non-ASCII character as a letter: decoding never
// turns a non-number byte into part of a number. The frequency readings must be equal.
#include <cstdlib>
#include <string>

#include "cli.h"

namespace {

int32_t ReferenceInt(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

std::string AsciiDigits(const std::wstring& wide) {
    std::string text;
    for (wchar_t c : wide) {
        int digit = DecimalDigitValue(c);
        if (digit >= 0) {
            text += static_cast<char>('0' + digit);
        } else if (c > 0 && c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += 'x';
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* narrow = text.c_str();
    WideText decoded;
    if (!DecodeUtf8(narrow, decoded)) {
        std::abort();
    }
    std::wstring wide(decoded.chars, decoded.length);
    ReleaseText(decoded);

    int32_t value = LenientToInt(narrow);
    if (value != ReferenceInt(narrow)) {
        std::abort();
    }
    if (LenientToInt(wide.c_str()) != ReferenceInt(AsciiDigits(wide).c_str())) {
        std::abort();
    }
    // Both rule sets read a frequency alike: the same text is the same count.
    if (FrequencyFromHertz(wide.c_str()) != FrequencyFromHertz(narrow)) {
        std::abort();
    }
    return 0;
}
