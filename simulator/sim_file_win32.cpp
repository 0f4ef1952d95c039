// The Win32 primitives.
#include <windows.h>

#include <cwchar>

#include "sim.h"
#include "sim_file.h"

const char kSimSeparators[] = "\\/";
const char kSimStateHome[] = "LOCALAPPDATA";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char kDirectory[] = "a directory";

// A UTF-8 byte makes at most one UTF-16 unit, and a UTF-16 unit at most three UTF-8 bytes.
std::wstring Wide(const std::string& utf8) {
    const int n = static_cast<int>(utf8.size());
    std::wstring out(utf8.size(), L'\0');
    out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, &out[0], n)));
    return out;
}

std::string Utf8(const wchar_t* wide, size_t units) {
    std::string out(3 * units, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &out[0],
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(n));  // 0 for none or a failure
    return out;
}

// The system's text for the error, without its full stop and line end, and its number.
bool Fail(DWORD code, std::string* why) {
    wchar_t text[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, 512, nullptr);
    std::string said = Utf8(text, n);
    said.erase(said.find_last_not_of("\r\n. ") + 1);
    *why = (said.empty() ? "(" : said + " (") + "Windows error " + SimDecimal(code) + ")";
    return false;
}

HANDLE Handle(SimHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

// Size and time in ns: all that a name tells without opening the file, which would stand in a
// writer's way. The writer gives every version a time of its own.
SimFileId IdOf(DWORD size_high, DWORD size_low, const FILETIME& t) {
    return SimFileId{0, 0, (uint64_t{size_high} << 32) | size_low,
                     ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 100};
}

// What the failure says of the file, and why; kBusy: another process has it open for a moment.
SimGot Failed(DWORD code, std::string* why) {
    Fail(code, why);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND     ? SimGot::kMissing
           : code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS      ? SimGot::kTaken
           : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? SimGot::kBusy
                                                                            : SimGot::kFailed;
}

// What h is; false where it tells no size and time. Devices (NUL, CON, COM1), pipes and
// directories are no regular file, nor a link opened as itself (as_link).
bool Describe(HANDLE h, bool as_link, SimFileInfo* info) {
    BY_HANDLE_FILE_INFORMATION i{};
    const bool ok = GetFileInformationByHandle(h, &i);
    const DWORD type = GetFileType(h);
    const DWORD a = i.dwFileAttributes;
    info->kind = (a & FILE_ATTRIBUTE_DIRECTORY) != 0                  ? kDirectory
                 : type == FILE_TYPE_CHAR                             ? "a device"
                 : type == FILE_TYPE_PIPE                             ? "a pipe"
                 : type != FILE_TYPE_DISK                             ? "not a regular file"
                 : as_link && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "a link"
                                                                      : nullptr;
    info->id = IdOf(i.nFileSizeHigh, i.nFileSizeLow, i.ftLastWriteTime);
    return ok;
}

}  // namespace

std::string SimGetEnv(const char* name) {
    // The wide environment, so that a path outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    return value != nullptr ? Utf8(value, std::wcslen(value)) : std::string();
}

std::string SimStateFolder() {
    return SimGetEnv(kSimStateHome);
}

SimGot SimStat(const std::string& path, bool, SimFileInfo* info, std::string* why) {
    const std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &a)) {
        info->id = IdOf(a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime);
        info->kind = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kDirectory : nullptr;
        return SimGot::kOpened;
    }
    if (Failed(GetLastError(), why) == SimGot::kMissing) {
        return SimGot::kMissing;
    }
    // A device such as NUL has no attributes; opened without access, it says what it is.
    const HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        Describe(h, false, info);
        CloseHandle(h);
    }
    return info->kind != nullptr ? SimGot::kOpened : SimGot::kFailed;
}

bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why) {
    return Describe(Handle(h), false, info) || Fail(GetLastError(), why);
}

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* out, std::string* why) {
    // An existing file opens whatever it is (a directory too, to say so). A new one never opens
    // through a link: CREATE_NEW fails on any name taken, and the lock opens a link at its name as
    // itself, no regular file then. A lock held cannot be deleted: it is not shared for that.
    const bool read = how == SimOpenFor::kRead || how == SimOpenFor::kStream;
    const bool lock = how == SimOpenFor::kLock;
    const bool create = how == SimOpenFor::kCreate;
    const bool stream = how == SimOpenFor::kStream || how == SimOpenFor::kAppend;
    const DWORD access = read                         ? GENERIC_READ
                         : how == SimOpenFor::kAppend ? FILE_APPEND_DATA | SYNCHRONIZE
                                                      : GENERIC_READ | GENERIC_WRITE;
    const DWORD share = create ? FILE_SHARE_READ
                        : lock ? FILE_SHARE_READ | FILE_SHARE_WRITE
                               : kShareAll;
    const DWORD disposition = read ? OPEN_EXISTING : create ? CREATE_NEW : OPEN_ALWAYS;
    const DWORD flags = read ? FILE_FLAG_BACKUP_SEMANTICS
                             : FILE_ATTRIBUTE_NORMAL | (lock ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const std::wstring wide = Wide(path);
    const HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError(), why);
    }
    // A configuration or a trace may be a pipe or a device.
    SimFileInfo info{};
    Describe(h, lock, &info);
    if (info.kind != nullptr && (!stream || info.kind == kDirectory)) {
        CloseHandle(h);
        *why = info.kind;
        return SimGot::kNotRegular;
    }
    *out = reinterpret_cast<SimHandle>(h);
    return SimGot::kOpened;
}

bool SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why) {
    DWORD done = 0;
    const bool ok = ReadFile(Handle(h), buffer, static_cast<DWORD>(n), &done, nullptr) ||
                    GetLastError() == ERROR_BROKEN_PIPE;  // the writer's end closed
    *got = ok ? done : 0;
    return ok || Fail(GetLastError(), why);
}

bool SimWriteAll(SimHandle h, const std::string& bytes, std::string* why) {
    DWORD n = 0;
    for (size_t done = 0; done < bytes.size(); done += n) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(Handle(h), bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            return Fail(GetLastError(), why);
        }
    }
    return true;
}

bool SimSetTime(SimHandle h, uint64_t ns, std::string* why) {
    const uint64_t units = (ns + 99) / 100;
    const FILETIME t{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    return SetFileTime(Handle(h), nullptr, nullptr, &t) || Fail(GetLastError(), why);
}

// No mode bits: a new file takes the permissions its folder gives.
void SimGiveOwner(SimHandle, const SimFileInfo&, const SimFileInfo&) {}

bool SimSameFile(SimHandle, const std::string&) {
    return true;  // a lock file cannot be deleted while it is open, as it is not shared for that
}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        CloseHandle(Handle(h));  // and its lock with it
    }
}

SimLocked SimTryLock(SimHandle h, std::string* why) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(Handle(h), flags, 0, MAXDWORD, MAXDWORD, &at)) {
        return SimLocked::kHeld;
    }
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    return busy ? SimLocked::kBusy : (Fail(code, why), SimLocked::kFailed);
}

SimHandle SimOpenFolder(const std::string&) {
    return kSimNoHandle;  // no need, as above
}

SimGot SimRenameFile(const std::string& from, const std::string& to, std::string* why) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? SimGot::kOpened
               : Failed(GetLastError(), why);
}

SimGot SimMakeDirectory(const std::string& dir, std::string* why) {
    const std::wstring wide = Wide(dir);
    const DWORD code = CreateDirectoryW(wide.c_str(), nullptr) ? 0 : GetLastError();
    const DWORD a = GetFileAttributesW(wide.c_str());
    // Also a drive such as C:, which cannot be created but is there.
    return code == 0 || (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
               ? SimGot::kOpened
               : Failed(code, why);
}

std::string SimFollowLinks(const std::string& path) {
    const DWORD a = GetFileAttributesW(Wide(path).c_str());
    SimHandle h = kSimNoHandle;
    std::string why;
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        SimRetry(kSimOpenRetryMs, [&] { return SimOpenFile(path, SimOpenFor::kRead, &h, &why); }) !=
            SimGot::kOpened) {
        return path;
    }
    wchar_t target[32768];
    const DWORD n = GetFinalPathNameByHandleW(Handle(h), target, 32768, FILE_NAME_NORMALIZED);
    SimCloseFile(h);
    return n > 0 && n < 32768 ? Utf8(target, n) : path;
}

uint64_t SimProcessId() {
    return GetCurrentProcessId();
}
