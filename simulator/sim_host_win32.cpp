// The host program on Windows. A program finds a DLL of the name it imports in its own folder
// first, then in the system's folders, the working directory and on PATH. The simulator's DLL
// lives beside a simulated copy of the program (the ZIP's simulator\, a build's bin\), so a
// program from any other folder that reaches it meant the maker's DLL, and is refused.
#include <windows.h>

#include <cstdio>

#include "sim_host.h"
#include "sim_text.h"
#include "sim_win32.h"

namespace {

std::string Utf8(const std::wstring& wide) {
    return SimUtf8(wide.data(), wide.size());
}

// The module's file name, "" when it cannot be had; null: the program's.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

}  // namespace

bool SimHostRefuses() {
    HMODULE self = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&SimHostRefuses), &self)) {
        return false;  // not known to be elsewhere
    }
    const std::wstring library = ModulePath(self);
    const std::wstring program = ModulePath(nullptr);
    if (library.empty() || program.empty()) {
        return false;  // not known to be elsewhere
    }
    if (SimInOneFolder(library, program)) {
        return false;  // beside the program
    }
    const std::wstring name = library.substr(library.find_last_of(L"\\/") + 1);
    SimComplain(Utf8(library) + " is the simulator, which serves only the program in its own " +
                "folder, not " + Utf8(program) + ": no device shown. For simulated devices " +
                "run qrt-sim.cmd; for real ones put the maker's " + Utf8(name) +
                " beside the program");
    return true;
}

void SimHostWriteError(const std::string& text) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
        // A console shows characters: bytes written to it are read in its code page.
        const std::wstring wide = SimWide(text);
        DWORD written = 0;
        WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}
