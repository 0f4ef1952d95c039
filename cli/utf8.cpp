#include <cstring>

#include "cli.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid sequence starting at text, or 0. The second byte's range rules out
// overlong forms, UTF-16 surrogates and code points above U+10FFFF.
int SequenceLength(const unsigned char* text) {
    unsigned char lead = text[0];
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) {
        return 0;
    }
    // A terminating zero is no continuation byte, so this never reads past the string.
    for (int i = 2; i < length; ++i) {
        if (!IsContinuation(text[i])) {
            return 0;
        }
    }
    return length;
}

}  // namespace

bool DecodeUtf8(const char* bytes, WideText& text) {
    // One allocation per argument: no sequence decodes to more wide characters than bytes.
    if (!ReserveText(text, text.length + std::strlen(bytes))) {
        return false;
    }
    bool appended = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p != 0 && appended) {
        int length = SequenceLength(p);
        if (length == 0) {
            appended = AppendText(text, kReplacement);
            ++p;
            continue;
        }
        static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t code = p[0] & kLeadMask[length];
        for (int i = 1; i < length; ++i) {
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
            // UTF-16 wide strings hold code points above the first plane as surrogate pairs.
            code -= 0x10000;
            appended = AppendText(text, static_cast<wchar_t>(0xD800 + (code >> 10))) &&
                       AppendText(text, static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            appended = AppendText(text, static_cast<wchar_t>(code));
        }
        p += length;
    }
    return appended;
}
