// What the Win32 files (sim_file_win32.cpp) give the Windows host check besides sim_file.h:
// the text conversions (paths and messages are UTF-8 in the simulator and UTF-16 in the
// system's calls), the test of which file a handle holds, and whether two files share a folder.
#ifndef QRT_SIM_WIN32_H
#define QRT_SIM_WIN32_H

#include <cstddef>
#include <string>

#include "sim_file.h"

std::wstring SimWide(const std::string& utf8);
std::string SimUtf8(const wchar_t* wide, size_t units);  // "" for none or a failure
// Whether h holds the file or folder at path (the same object of the same volume), not one a
// link there names.
bool SimSameFile(SimHandle h, const std::string& path);
// Whether the files at the full paths a and b lie in one folder, however its name is spelt
// (case, short names): the same object of the same volume; by name, ignoring case, where the
// first one's folder cannot be opened. A name without a folder lies in none.
bool SimInOneFolder(const std::wstring& a, const std::wstring& b);

#endif  // QRT_SIM_WIN32_H
