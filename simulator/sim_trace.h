// The trace: one line for every library call, to the file ZEK_SIM_TRACE names.
#ifndef QRT_SIM_TRACE_H
#define QRT_SIM_TRACE_H

#include <cstddef>
#include <string>

// sim_trace.cpp: the text up to its first NUL, n bytes at most, escaped and quoted; null for null.
std::string SimTraceQuote(const char* text, size_t n);
bool SimTraceOpen(const std::string& path, std::string* error);
void SimTraceClose();
bool SimTraceOn();                            // a trace is open, so its lines are worth building
void SimTraceWrite(const std::string& line);  // the first failure to write is said once

#endif  // QRT_SIM_TRACE_H
