// The Win32 primitives.
#include <windows.h>

#include <cwchar>
#include <string>

#include "sim_file.h"
#include "sim_win32.h"

const char kSimSeparators[] = "\\/";
const char kSimStateHome[] = "LOCALAPPDATA";
const char kSimLink[] = "a link";

// A UTF-8 byte makes at most one UTF-16 unit, and a UTF-16 unit at most three UTF-8 bytes.
std::wstring SimWide(const std::string& utf8) {
    const int n = static_cast<int>(utf8.size());
    std::wstring out(utf8.size(), L'\0');
    out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, &out[0], n)));
    return out;
}

std::string SimUtf8(const wchar_t* wide, size_t units) {
    std::string out(3 * units, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &out[0],
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(n));  // 0 for none or a failure
    return out;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char kDirectory[] = "a directory";

// The system's text for the error, without its full stop and line end, and its number.
bool Fail(DWORD code, std::string* why) {
    wchar_t text[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, 512, nullptr);
    std::string said = SimUtf8(text, n);
    said.erase(said.find_last_not_of("\r\n. ") + 1);
    *why = (said.empty() ? "(" : said + " (") + "Windows error " + std::to_string(code) + ")";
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

// What the failure says of the file, and why; kWouldBlock: another process has it open for a
// moment, as a reader (who takes no lock) does.
SimGot Failed(DWORD code, std::string* why) {
    Fail(code, why);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return SimGot::kMissing;
    }
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        return SimGot::kTaken;
    }
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                      code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    return busy ? SimGot::kWouldBlock : SimGot::kFailed;
}

const char* KindOf(DWORD attributes, DWORD type) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return kDirectory;
    }
    if (type == FILE_TYPE_CHAR) {
        return "a device";
    }
    if (type == FILE_TYPE_PIPE) {
        return "a pipe";
    }
    if (type != FILE_TYPE_DISK) {
        return "not a regular file";
    }
    // Only a link opened as itself (or a name looked at) shows as one.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kSimLink : nullptr;
}

// What h is; false where it tells no size and time. Devices (NUL, CON, COM1), pipes and
// directories are no regular file.
bool Describe(HANDLE h, SimFileInfo* info) {
    BY_HANDLE_FILE_INFORMATION i{};
    const bool ok = GetFileInformationByHandle(h, &i);
    *info = SimFileInfo{KindOf(i.dwFileAttributes, GetFileType(h)),
                        IdOf(i.nFileSizeHigh, i.nFileSizeLow, i.ftLastWriteTime), 0, 0, 0};
    return ok;
}

}  // namespace

std::string SimGetEnv(const char* name) {
    // The wide environment, so that a path outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(SimWide(name).c_str());
    return value != nullptr ? SimUtf8(value, std::wcslen(value)) : std::string();
}

std::string SimStateFolder() {
    return SimGetEnv(kSimStateHome);
}

SimGot SimStat(const std::string& path, bool at_link, SimFileInfo* info, std::string* why) {
    const std::wstring wide = SimWide(path);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &a)) {
        const DWORD seen = at_link ? a.dwFileAttributes
                                   : a.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT};
        *info = SimFileInfo{KindOf(seen, FILE_TYPE_DISK),
                            IdOf(a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime), 0, 0, 0};
        return SimGot::kOk;
    }
    const SimGot failed = Failed(GetLastError(), why);
    if (failed == SimGot::kMissing) {
        return failed;
    }
    // A device such as NUL has no attributes; opened without access, it says what it is.
    const HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    info->kind = nullptr;
    if (h != INVALID_HANDLE_VALUE) {
        Describe(h, info);
        CloseHandle(h);
    }
    return info->kind != nullptr ? SimGot::kOk : failed;
}

bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why) {
    return Describe(Handle(h), info) || Fail(GetLastError(), why);
}

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* out, std::string* why) {
    DWORD access = GENERIC_READ;  // kRead: whatever is there, a directory too
    DWORD share = kShareAll;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (how == SimOpenFor::kLock) {
        // A link at its name opens as itself, and a lock held cannot be deleted: no delete sharing.
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
        flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    } else if (how == SimOpenFor::kCreate) {
        // CREATE_NEW fails on any name taken, a link's too; renamed while open, so shared so.
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = how == SimOpenFor::kCreate ? CREATE_NEW : OPEN_EXISTING;
        flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    } else if (how == SimOpenFor::kAppend) {
        access = FILE_APPEND_DATA | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
        flags = FILE_ATTRIBUTE_NORMAL;
    }
    const HANDLE h =
        CreateFileW(SimWide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError(), why);
    }
    *out = reinterpret_cast<SimHandle>(h);
    return SimGot::kOk;
}

SimGot SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why) {
    *got = 0;
    DWORD waiting = 1;  // a pipe with nothing in it would block; its writer gone, it ends
    if (GetFileType(Handle(h)) == FILE_TYPE_PIPE) {
        PeekNamedPipe(Handle(h), nullptr, 0, nullptr, &waiting, nullptr);
    }
    if (waiting == 0) {
        return SimGot::kWouldBlock;
    }
    DWORD done = 0;
    if (ReadFile(Handle(h), buffer, static_cast<DWORD>(n), &done, nullptr)) {
        *got = done;
        return SimGot::kOk;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) {
        return SimGot::kOk;  // the writer's end closed
    }
    SimFileInfo info{};
    Describe(Handle(h), &info);
    if (info.kind == kDirectory) {
        *why = kDirectory;  // what the system says of it, "Invalid function", tells nothing
        return SimGot::kFailed;
    }
    Fail(code, why);
    return SimGot::kFailed;
}

SimGot SimWrite(SimHandle h, const char* bytes, size_t n, size_t* done, std::string* why) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
    DWORD wrote = 0;
    const bool ok = WriteFile(Handle(h), bytes, chunk, &wrote, nullptr);
    *done = wrote;
    if (!ok || (wrote == 0 && n > 0)) {
        Fail(GetLastError(), why);
        return SimGot::kFailed;
    }
    return SimGot::kOk;
}

bool SimSetTime(SimHandle h, uint64_t ns, std::string* why) {
    const uint64_t units = (ns + 99) / 100;
    const FILETIME t{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    return SetFileTime(Handle(h), nullptr, nullptr, &t) || Fail(GetLastError(), why);
}

// No mode bits: a new file takes the permissions its folder gives.
void SimGiveOwner(SimHandle, const SimFileInfo&, const SimFileInfo&) {}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        CloseHandle(Handle(h));  // and its lock with it
    }
}

SimGot SimTryLock(SimHandle h, std::string* why) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(Handle(h), flags, 0, MAXDWORD, MAXDWORD, &at)) {
        return SimGot::kOk;
    }
    const SimGot got = Failed(GetLastError(), why);
    return got == SimGot::kWouldBlock ? got : SimGot::kFailed;
}

SimGot SimRenameFile(const std::string& from, const std::string& to, bool replace,
                     std::string* why) {
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(SimWide(from).c_str(), SimWide(to).c_str(), flags)) {
        return SimGot::kOk;
    }
    return Failed(GetLastError(), why);
}

SimGot SimRemoveFile(const std::string& path, std::string* why) {
    return DeleteFileW(SimWide(path).c_str()) ? SimGot::kOk : Failed(GetLastError(), why);
}

SimGot SimMakeDirectory(const std::string& dir, std::string* why) {
    const std::wstring wide = SimWide(dir);
    const DWORD code = CreateDirectoryW(wide.c_str(), nullptr) ? 0 : GetLastError();
    const DWORD a = GetFileAttributesW(wide.c_str());
    // Also a drive such as C:, which cannot be created but is there.
    if (code == 0 || (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        return SimGot::kOk;
    }
    const SimGot got = Failed(code, why);
    return got == SimGot::kMissing ? got : SimGot::kFailed;
}

bool SimReadLink(const std::string& path, std::string* target, std::string* why) {
    const HANDLE h = CreateFileW(SimWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Fail(GetLastError(), why);
    }
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, &final[0], 32768, FILE_NAME_NORMALIZED);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (n == 0 || n >= 32768) {
        return Fail(code, why);
    }
    final.resize(n);
    const size_t prefix = final.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;  // \\?\ of a long path
    *target = SimUtf8(final.data() + prefix, final.size() - prefix);
    return true;
}

uint32_t SimUserId() {
    return 0;
}
