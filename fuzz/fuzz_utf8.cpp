// The argument decoder: any bytes give a string of valid code points, never longer.
#include <cstdlib>
#include <string>

#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    WideText decoded;
    // Malformed bytes decode to a replacement character, so false means only that memory ran out.
    if (!DecodeUtf8(bytes.c_str(), decoded)) {
        std::abort();
    }
    std::wstring wide(decoded.chars, decoded.length);
    ReleaseText(decoded);
    // Decoding stops at the first zero byte, so only bytes before it count.
    size_t zeroAt = bytes.find('\0');
    size_t length = zeroAt == std::string::npos ? size : zeroAt;
    if (wide.size() > length) {
        std::abort();
    }
    for (wchar_t c : wide) {
        auto code = static_cast<uint32_t>(c);
        // Surrogates abort too, so each wide character must hold a whole code point.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            std::abort();
        }
    }
    return 0;
}
