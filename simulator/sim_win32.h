// The text conversions of the Win32 files (sim_file_win32.cpp): paths and messages are UTF-8
// in the simulator and UTF-16 in the system's calls.
#ifndef QRT_SIM_WIN32_H
#define QRT_SIM_WIN32_H

#include <cstddef>
#include <string>

std::wstring SimWide(const std::string& utf8);
std::string SimUtf8(const wchar_t* wide, size_t units);  // "" for none or a failure

#endif  // QRT_SIM_WIN32_H
