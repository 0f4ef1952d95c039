// The call trace: one line per library call, which end-to-end tests compare byte for byte.
#include "sim.h"

namespace {

SimHandle g_trace = kSimNoHandle;
std::string g_trace_path;
bool g_write_failure_said = false;

}  // namespace

std::string SimTraceQuote(const char* text, size_t n) {
    return text == nullptr ? "null"
                           : "\"" + SimEscape(text, std::find(text, text + n, '\0') - text) + "\"";
}

bool SimTraceOpen(const std::string& path, std::string* error) {
    SimTraceClose();
    std::string why;
    // Links at the path are followed only where those at the state path are. The path itself is
    // then opened, not the file found: /dev/stderr's links end at a pipe's name, not a path.
    std::string file;
    if (!SimFollowLinks(path, &file, error)) {
        return false;
    }
    // A FIFO opens for writing once a program reads it.
    const SimGot got = SimOpenWaiting(path, SimOpenFor::kAppend, &g_trace, &why);
    if (got != SimGot::kOk) {
        why = got == SimGot::kWouldBlock ? SimWaitSaid("no program reads it") : why;
        *error = path + ": cannot open trace: " + why;
        return false;
    }
    g_trace_path = path;
    g_write_failure_said = false;
    return true;
}

void SimTraceClose() {
    SimCloseFile(g_trace);
    g_trace = kSimNoHandle;
}

bool SimTraceOn() {
    return g_trace != kSimNoHandle;
}

void SimTraceWrite(const std::string& line) {
    // Written at once, so a program that crashes or is killed leaves every line it made.
    std::string why;
    if (g_trace == kSimNoHandle) {
        return;
    }
    const SimGot written = SimWriteAll(g_trace, line, &why);
    if (written == SimGot::kOk || g_write_failure_said) {
        return;
    }
    g_write_failure_said = true;
    SimComplain(g_trace_path + ": cannot write trace: " + why);
    if (written == SimGot::kWouldBlock) {
        SimTraceClose();  // the run goes on without it, and waits for it no more
    }
}
