// The call trace: one line per library call, which end-to-end tests compare byte for byte.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim.h"

namespace {

std::FILE* g_trace = nullptr;
std::string g_trace_path;
bool g_write_failure_said = false;

}  // namespace

std::string SimTraceQuote(const char* text, size_t n) {
    if (text == nullptr) {
        return "null";
    }
    return "\"" + SimEscape(text, std::find(text, text + n, '\0') - text) + "\"";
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
        SimAppendDecimal(out, ids[i]);
    }
    return out + "]";
}

bool SimTraceOpen(const char* path, std::string* error) {
    SimTraceClose();
    g_trace = SimOpenTraceFile(path, error);
    g_trace_path = path;
    g_write_failure_said = false;
    return g_trace != nullptr;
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
    if (g_trace == nullptr) {
        return;
    }
    // Flushed at once, so a program that crashes or is killed leaves every line it made.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), g_trace) == line.size();
    if ((std::fflush(g_trace) != 0 || !written) && !g_write_failure_said) {
        g_write_failure_said = true;
        SimComplain(g_trace_path + ": cannot write trace: " +
                    (errno != 0 ? std::strerror(errno) : "write failed"));
    }
    std::clearerr(g_trace);
}
