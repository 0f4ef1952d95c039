// The Win32 file calls: the trace, and the state file's reading, lock and replacement.
// Nothing opened here can block, and no name this code creates is reached through a link.
// Windows refuses to replace or rename a file while another process has it open, as a
// reader may for a moment (readers take no lock): such calls are tried again for a while.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_store.h"

namespace {

constexpr int kMaxTemporary = 100;  // names tried for a temporary file
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    const int n = size > 0 ? MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0) : 0;
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &out[0], n);
    }
    return out;
}

std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));  // without the terminator
    return out;
}

bool Fail(const std::string& what, DWORD code, std::string* error) {
    *error = what + ": Windows error " + SimDecimal(code);
    return false;
}

constexpr ULONGLONG kOpenRetryMs = 100;
constexpr ULONGLONG kRenameRetryMs = 2000;

// Whether the failure is another process having the file open, which passes.
bool InUse(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

// Moves from over to, retrying while a reader has the file open.
bool Move(const std::wstring& from, const std::wstring& to, DWORD* code) {
    const ULONGLONG deadline = GetTickCount64() + kRenameRetryMs;
    while (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *code = GetLastError();
        if (!InUse(*code) || GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

// Devices (NUL, CON, COM1), pipes and directories are no state file.
const char* KindOf(HANDLE h, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "a directory";
    }
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK:
            return nullptr;
        case FILE_TYPE_CHAR:
            return "a device";
        case FILE_TYPE_PIPE:
            return "a pipe";
        default:
            return "not a regular file";
    }
}

// The file's identity, its size and its time, from an open handle.
bool IdOf(HANDLE h, SimFileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return false;
    }
    *id = SimFileId{
        true,
        info.dwVolumeSerialNumber,
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime),
        -1};
    return true;
}

// Opens the file at path for reading, whatever it is; a directory opens too, so it can say so.
HANDLE OpenExisting(const std::string& path, DWORD access) {
    const std::wstring wide = Wide(path);
    const ULONGLONG deadline = GetTickCount64() + kOpenRetryMs;
    for (;;) {
        const HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        const DWORD code = GetLastError();
        if (h != INVALID_HANDLE_VALUE || !InUse(code) || GetTickCount64() >= deadline) {
            SetLastError(code);  // for the caller to read
            return h;
        }
        Sleep(1);
    }
}

bool WriteAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20);
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr) || n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

std::string SimGetEnv(const char* name) {
    // The wide environment, so that a path outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    return value != nullptr ? Utf8(value) : std::string();
}

std::string SimDefaultStatePath(std::string* error) {
    const std::string local = SimGetEnv("LOCALAPPDATA");
    if (!local.empty()) {
        return local + "\\ostrel-sim\\state";
    }
    *error = "no state file: neither ZEK_SIM_STATE nor LOCALAPPDATA is set";
    return "";
}

std::FILE* SimOpenTraceFile(const char* path, std::string* error) {
    // Binary, so the lines end in a bare LF on every system.
    errno = 0;
    std::FILE* f = std::fopen(path, "ab");
    if (f == nullptr) {
        *error = std::string(path) + ": cannot open trace: " + std::strerror(errno);
    }
    return f;
}

void SimForgetFile(SimFileId* id) {
    *id = SimFileId{};
}

bool SimSameFile(const std::string& path, const SimFileId& id) {
    const HANDLE h = OpenExisting(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return !id.exists && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
    }
    SimFileId now;
    const bool known = IdOf(h, &now);
    CloseHandle(h);
    return known && id.exists && now.volume == id.volume && now.number == id.number &&
           now.size == id.size && now.time == id.time;
}

SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, SimFileId* id,
                    std::string* error) {
    bytes->clear();
    SimForgetFile(id);
    const HANDLE h = OpenExisting(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return SimRead::kMissing;
        }
        Fail(path + ": cannot read state", code, error);
        return SimRead::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    if (const char* kind = KindOf(h, info.dwFileAttributes)) {
        CloseHandle(h);
        *error = path + ": not a regular file but " + kind;
        return SimRead::kNotRegular;
    }
    char buffer[65536];
    while (bytes->size() <= limit) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            Fail(path + ": cannot read state", code, error);
            return SimRead::kFailed;
        }
        if (n == 0) {
            break;
        }
        bytes->append(buffer, n);
    }
    IdOf(h, id);
    CloseHandle(h);
    return SimRead::kRead;
}

std::string SimFollowLinks(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const HANDLE h = OpenExisting(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return path;
    }
    wchar_t target[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, target, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    return n > 0 && n < 32768 ? Utf8(target) : path;
}

bool SimIsSeparator(char c) {
    return c == '\\' || c == '/';
}

SimMade SimMakeDirectory(const std::string& dir, std::string* error) {
    const std::wstring wide = Wide(dir);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
        return SimMade::kMade;
    }
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SimMade::kMade;  // also a drive such as C:, which cannot be created but is there
    }
    Fail(dir + ": cannot create directory", code, error);
    return code == ERROR_PATH_NOT_FOUND ? SimMade::kNoParent : SimMade::kFailed;
}

SimLocked SimLockFile(const std::string& path, int wait_ms, SimFileLock* lock, std::string* error) {
    // The link itself when one is planted there, which then is no regular file.
    const HANDLE h =
        CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail(path + ": cannot open lock", GetLastError(), error);
        return SimLocked::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    const char* kind = KindOf(h, info.dwFileAttributes);
    if (kind != nullptr || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(h);
        *error = path + ": not a regular file but " + (kind != nullptr ? kind : "a link");
        return SimLocked::kFailed;
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
    OVERLAPPED at{};
    while (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &at)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            CloseHandle(h);
            Fail(path + ": cannot lock", code, error);
            return SimLocked::kFailed;
        }
        if (GetTickCount64() >= deadline) {
            CloseHandle(h);
            return SimLocked::kBusy;
        }
        Sleep(2);
    }
    lock->held = true;
    lock->handle = reinterpret_cast<intptr_t>(h);
    return SimLocked::kHeld;
}

void SimUnlockFile(SimFileLock* lock) {
    if (!lock->held) {
        return;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(lock->handle);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(h);
    lock->held = false;
}

bool SimReplaceFile(const std::string& path, const std::string& bytes, SimFileId* id,
                    std::string* error) {
    static unsigned counter = 0;
    std::wstring temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_FILE_EXISTS;
    // CREATE_NEW fails on any name taken, a link included, so no link is ever followed.
    for (int i = 0; i < kMaxTemporary && h == INVALID_HANDLE_VALUE &&
                    (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
         ++i) {
        temporary =
            Wide(path + ".tmp." + SimDecimal(GetCurrentProcessId()) + "." + SimDecimal(counter++));
        h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (h == INVALID_HANDLE_VALUE) {
        return Fail(path + ": cannot create a temporary file", code, error);
    }
    bool ok = WriteAll(h, bytes);
    code = ok ? 0 : GetLastError();
    SimFileId written;
    ok = ok && IdOf(h, &written);
    CloseHandle(h);
    if (!ok || !Move(temporary, Wide(path), &code)) {
        DeleteFileW(temporary.c_str());
        return Fail(path + ": cannot write state", code, error);
    }
    *id = written;
    return true;
}

bool SimRenameFile(const std::string& from, const std::string& to, std::string* error) {
    DWORD code = 0;
    if (Move(Wide(from), Wide(to), &code)) {
        return true;
    }
    return Fail(from + ": cannot rename to " + to, code, error);
}
