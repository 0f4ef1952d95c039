// The call trace: one line per library call, which end-to-end tests compare byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim.h"

namespace {

std::FILE* g_trace = nullptr;

}  // namespace

std::string SimDecimal(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

std::string SimEscape(const char* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string SimTraceQuote(const char* text, size_t n) {
    if (text == nullptr) {
        return "null";
    }
    size_t length = 0;
    while (length < n && text[length] != '\0') {
        ++length;
    }
    return "\"" + SimEscape(text, length) + "\"";
}

std::string SimTraceBool(bool value) {
    return value ? "true" : "false";
}

std::string SimTraceIds(const DeviceId* ids, int count) {
    if (ids == nullptr) {
        return "null";
    }
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += SimDecimal(ids[i]);
    }
    return out + "]";
}

std::string SimTraceLine(const char* name, const std::string& args, int32_t result,
                         const std::string& note) {
    return std::string(name) + "(" + args + ") -> " + SimDecimal(result) +
           (note.empty() ? "" : " ") + note + "\n";
}

bool SimTraceOpen(const char* path, std::string* error) {
    SimTraceClose();
    errno = 0;
    // Binary, so the lines end in a bare LF on every system.
    g_trace = std::fopen(path, "ab");
    if (g_trace == nullptr) {
        *error = std::string(path) + ": cannot open trace: " + std::strerror(errno);
        return false;
    }
    return true;
}

void SimTraceClose() {
    if (g_trace != nullptr) {
        std::fclose(g_trace);
        g_trace = nullptr;
    }
}

bool SimTraceOn() {
    return g_trace != nullptr;
}

void SimTraceWrite(const std::string& line) {
    if (g_trace != nullptr) {
        std::fwrite(line.data(), 1, line.size(), g_trace);
        std::fflush(g_trace);
    }
}
