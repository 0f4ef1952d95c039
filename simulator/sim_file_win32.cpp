// The Win32 file calls. Windows refuses to replace or rename a file while another process has
// it open, as a reader may for a moment (readers take no lock): such calls are tried again for
// a while.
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
#include <cwchar>

#include "sim_store.h"

const char kSimSeparators[] = "\\/";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONGLONG kOpenRetryMs = 100;
constexpr ULONGLONG kRenameRetryMs = 2000;

// A UTF-8 byte makes at most one UTF-16 unit, and a UTF-16 unit at most three UTF-8 bytes.
std::wstring Wide(const std::string& utf8) {
    std::wstring out(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      &out[0], static_cast<int>(out.size()));  // 0 for ""
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

std::string Utf8(const wchar_t* wide) {
    const int units = static_cast<int>(std::wcslen(wide));
    std::string out(3 * static_cast<size_t>(units), '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, &out[0],
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

bool Fail(DWORD code, std::string* why) {
    *why = "Windows error " + SimDecimal(code);
    return false;
}

HANDLE Handle(SimHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

// Calls attempt until it succeeds, for ms at most while it fails because another process has
// the file open, which passes; 0, or the code of the last failure.
DWORD Retry(ULONGLONG ms, const std::function<bool()>& attempt) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    while (!attempt()) {
        const DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) ||
            GetTickCount64() >= deadline) {
            return code;
        }
        Sleep(1);
    }
    return 0;
}

// Devices (NUL, CON, COM1), pipes and directories are no state file, nor a link opened as
// itself (as_link).
const char* KindOf(HANDLE h, bool as_link) {
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    const DWORD type = GetFileType(h);
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a directory"
           : type == FILE_TYPE_CHAR                                ? "a device"
           : type == FILE_TYPE_PIPE                                ? "a pipe"
           : type != FILE_TYPE_DISK                                ? "not a regular file"
           : as_link && link                                       ? "a link"
                                                                   : nullptr;
}

}  // namespace

std::string SimGetEnv(const char* name) {
    // The wide environment, so that a path outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    return value != nullptr ? Utf8(value) : std::string();
}

std::string SimDefaultStatePath() {
    const std::string local = SimGetEnv("LOCALAPPDATA");
    if (!local.empty()) {
        return local + "\\ostrel-sim\\state";
    }
    SimComplain(
        "no state file: neither ZEK_SIM_STATE nor LOCALAPPDATA is set; settings are not kept");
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

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* out, std::string* why) {
    // An existing file opens whatever it is (a directory too, so it can say so). A new one never
    // opens through a link: CREATE_NEW fails on any name taken, a link included, and the lock
    // opens a link planted at its name as itself, which then is no regular file.
    const bool read = how == SimOpenFor::kRead;
    const bool lock = how == SimOpenFor::kLock;
    const DWORD disposition = read ? OPEN_EXISTING : lock ? OPEN_ALWAYS : CREATE_NEW;
    const DWORD flags = read ? FILE_FLAG_BACKUP_SEMANTICS
                             : FILE_ATTRIBUTE_NORMAL | (lock ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const std::wstring wide = Wide(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    // Reading is tried again while another process has the file open.
    const DWORD code = Retry(read ? kOpenRetryMs : 0, [&] {
        h = CreateFileW(wide.c_str(), read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                        lock || read ? kShareAll : FILE_SHARE_READ, nullptr, disposition, flags,
                        nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    if (h == INVALID_HANDLE_VALUE) {
        if (read && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
            return SimGot::kMissing;
        }
        if (how == SimOpenFor::kCreate &&
            (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
            return SimGot::kTaken;
        }
        Fail(code, why);
        return SimGot::kFailed;
    }
    if (const char* kind = KindOf(h, lock)) {
        CloseHandle(h);
        *why = kind;
        return SimGot::kNotRegular;
    }
    *out = reinterpret_cast<SimHandle>(h);
    return SimGot::kOpened;
}

bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why) {
    char buffer[65536];
    DWORD n = 1;
    while (bytes->size() <= limit && n > 0) {
        if (!ReadFile(Handle(h), buffer, sizeof buffer, &n, nullptr)) {
            return Fail(GetLastError(), why);
        }
        bytes->append(buffer, n);
    }
    return true;
}

bool SimWriteAll(SimHandle h, const std::string&, const std::string& bytes, std::string* why) {
    // Windows has no mode bits: a new file takes the permissions its folder gives.
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20);
        DWORD n = 0;
        if (!WriteFile(Handle(h), bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr) ||
            n == 0) {
            return Fail(GetLastError(), why);
        }
        done += n;
    }
    return true;
}

bool SimFileIdOf(SimHandle h, SimFileId* id, std::string* why) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(h), &info)) {
        return Fail(GetLastError(), why);
    }
    const auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
    *id = SimFileId{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                    join(info.nFileSizeHigh, info.nFileSizeLow),
                    join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)};
    return true;
}

bool SimFileIdAt(const std::string& path, SimFileId* id) {
    *id = SimFileId{};
    SimHandle h = kSimNoHandle;
    std::string why;
    const SimGot got = SimOpenFile(path, SimOpenFor::kRead, &h, &why);
    const bool known =
        got == SimGot::kMissing || (got == SimGot::kOpened && SimFileIdOf(h, id, &why));
    SimCloseFile(h);
    return known;
}

SimHandle SimKeep(SimHandle h) {
    SimCloseFile(h);
    return kSimNoHandle;
}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        OVERLAPPED at{};
        UnlockFileEx(Handle(h), 0, MAXDWORD, MAXDWORD, &at);  // fails harmlessly if not locked
        CloseHandle(Handle(h));
    }
}

SimLocked SimTryLock(SimHandle h, std::string* why) {
    OVERLAPPED at{};
    if (LockFileEx(Handle(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &at)) {
        return SimLocked::kHeld;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return SimLocked::kBusy;
    }
    Fail(code, why);
    return SimLocked::kFailed;
}

bool SimRenameFile(const std::string& from, const std::string& to, std::string* why) {
    const std::wstring wide_from = Wide(from);
    const std::wstring wide_to = Wide(to);
    const DWORD code = Retry(kRenameRetryMs, [&] {
        return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
    return code == 0 || Fail(code, why);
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
    *error = dir + ": cannot create directory: Windows error " + SimDecimal(code);
    return code == ERROR_PATH_NOT_FOUND ? SimMade::kNoParent : SimMade::kFailed;
}

std::string SimFollowLinks(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    SimHandle h = kSimNoHandle;
    std::string why;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        SimOpenFile(path, SimOpenFor::kRead, &h, &why) != SimGot::kOpened) {
        return path;
    }
    wchar_t target[32768];
    const DWORD n = GetFinalPathNameByHandleW(Handle(h), target, 32768, FILE_NAME_NORMALIZED);
    SimCloseFile(h);
    return n > 0 && n < 32768 ? Utf8(target) : path;
}

int64_t SimProcessId() {
    return GetCurrentProcessId();
}
