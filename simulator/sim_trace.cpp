// The call trace: one line per library call, which end-to-end tests compare byte for byte.
#include "sim_trace.h"

#include "sim_file.h"
#include "sim_text.h"
#include "sim_wait.h"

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
    const bool written = SimWriteAll(g_trace, line, &why);
    if (written || g_write_failure_said) {
        return;
    }
    g_write_failure_said = true;
    SimComplain(g_trace_path + ": cannot write trace: " + why);
    if (why == SimWaitSaid("no program reads it")) {
        SimTraceClose();  // the run goes on without it, and waits for it no more
    }
}
