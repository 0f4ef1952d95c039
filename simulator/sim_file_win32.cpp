// The Win32 primitives.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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
const char kNotFollowed[] = "a link, not followed";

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
    // Access denied is the user's lot (a read-only folder, a ZIP under Program Files): said at
    // once, never waited for.
    const bool busy =
        code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    return busy ? SimGot::kWouldBlock : SimGot::kFailed;
}

SimGot Refused(const char* what, std::string* why) {
    *why = what;
    return SimGot::kFailed;
}

// Under Wine a Unix link is invisible to the Win32 calls: every name is followed to the file
// it names, deleting and renaming included (both act on that file), a dangling link reads as
// missing and the flag that opens a link as itself is ignored. Only the path of the file a
// handle holds tells where a name led.
bool UnderWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The full path of the file h holds, without the \\?\ of a long path; "" when not known.
std::wstring FinalPath(HANDLE h) {
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, &final[0], 32768, FILE_NAME_NORMALIZED);
    final.resize(n < 32768 ? n : 0);
    return final.compare(0, 4, L"\\\\?\\") == 0 ? final.substr(4) : final;
}

std::wstring FullPath(const std::wstring& name) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(name.c_str(), 32768, &full[0], nullptr);
    full.resize(n < 32768 ? n : 0);
    return full;
}

HANDLE OpenToLook(const std::wstring& name) {
    return CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether h, opened by name, holds the file at name itself rather than one a link there names:
// always on Windows, where such a name opens as the link; under Wine when the file lies where
// the name says, its folder's own path (which a link on the way may change) and its leaf, as
// spelt.
bool AtOwnName(HANDLE h, const std::wstring& name) {
    if (!UnderWine()) {
        return true;
    }
    const std::wstring final = FinalPath(h);
    const std::wstring full = FullPath(name);
    if (final.empty()) {
        return false;
    }
    if (final == full) {
        return true;
    }
    const size_t leaf = full.find_last_of(L"\\/");
    if (leaf == std::wstring::npos) {
        return false;
    }
    const HANDLE folder = OpenToLook(full.substr(0, leaf + 1));
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::wstring there = FinalPath(folder);
    CloseHandle(folder);
    if (!there.empty() && there.back() != L'\\') {
        there += L'\\';
    }
    return final == there + full.substr(leaf + 1);
}

// Whether a link is at name, leading to an existing file: only under Wine, where SimStat's
// attributes tell none. A name once found to be no link is taken to stay so (a link put there
// later then shows as the file it names): the callers look at their few names again and
// again, and an open through a link is refused all the same (kLock), and a link put in the
// state file's place is seen by its time and size, which are the file it names.
bool HiddenLink(const std::wstring& name) {
    static std::vector<std::wstring> no_links;
    if (!UnderWine()) {
        return false;
    }
    for (const std::wstring& known : no_links) {
        if (known == name) {
            return false;
        }
    }
    const HANDLE h = OpenToLook(name);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool own = AtOwnName(h, name);
    CloseHandle(h);
    if (own && no_links.size() < 8) {
        no_links.push_back(name);
    }
    return !own;
}

// New files and folders for the user alone. On Windows they take the access of their folder,
// the user's already (no list given). Wine makes a new file's Unix mode of the access list
// given at its creation: an entry for the file's owner gives the owner's bits, and the group's
// too where that owner is the user, so the list names another owner (the system) and has that
// one entry: 0600 for a file, 0700 for a folder, less the umask.
SECURITY_ATTRIBUTES* ForTheUserAlone(bool folder) {
    struct Made {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID system = nullptr;
        char acl[2][64] = {};
        SECURITY_DESCRIPTOR sd[2] = {};
        SECURITY_ATTRIBUTES sa[2] = {};
        bool ok = false;
    };
    static Made made = [] {
        Made m;
        m.ok = UnderWine() && AllocateAndInitializeSid(&m.nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0,
                                                       0, 0, 0, 0, &m.system);
        for (int i = 0; m.ok && i < 2; ++i) {
            PACL acl = reinterpret_cast<PACL>(m.acl[i]);
            const DWORD access =
                i == 1 ? FILE_ALL_ACCESS : FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
            m.ok = InitializeAcl(acl, sizeof m.acl[i], ACL_REVISION) &&
                   AddAccessAllowedAce(acl, ACL_REVISION, access, m.system) &&
                   InitializeSecurityDescriptor(&m.sd[i], SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorOwner(&m.sd[i], m.system, FALSE) &&
                   SetSecurityDescriptorDacl(&m.sd[i], TRUE, acl, FALSE);
            m.sa[i] = SECURITY_ATTRIBUTES{sizeof m.sa[i], &m.sd[i], FALSE};
        }
        return m;
    }();
    return made.ok ? &made.sa[folder ? 1 : 0] : nullptr;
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
// directories are no regular file. Not GetFileInformationByHandle, whose volume number costs
// Wine some hundred system calls. Under Wine only a file or a folder tells its times, so the
// type (three calls there) is asked only of what does not; on Windows a pipe tells them too.
bool Describe(HANDLE h, SimFileInfo* info) {
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != FALSE;
    if (ok) {
        ok = GetFileSizeEx(h, &size) != FALSE;
    }
    DWORD type = FILE_TYPE_DISK;
    if (!ok || !UnderWine()) {
        type = GetFileType(h);
    }
    const FILETIME t{static_cast<DWORD>(basic.LastWriteTime.QuadPart),
                     static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32)};
    *info = SimFileInfo{
        KindOf(basic.FileAttributes, type),
        IdOf(static_cast<DWORD>(size.QuadPart >> 32), static_cast<DWORD>(size.QuadPart), t), 0, 0,
        0};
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
        if (at_link && info->kind == nullptr && HiddenLink(wide)) {
            info->kind = kSimLink;
        }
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
    if (!Describe(Handle(h), info)) {
        return Fail(GetLastError(), why);
    }
    return true;
}

namespace {

// The lock file, opened read and write and shared so, but for deletion: a lock held cannot be
// deleted. On Windows a link at its name opens as itself. Under Wine, where opening follows a
// link and creating where it is missing would create the file a dangling one names, the file
// is opened if there, else created new (which fails on any link), and refused where it was
// reached through a link.
HANDLE OpenLock(const std::wstring& name, DWORD* code) {
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    if (!UnderWine()) {
        const HANDLE h =
            CreateFileW(name.c_str(), kAccess, kShare, nullptr, OPEN_ALWAYS, kFlags, nullptr);
        *code = GetLastError();
        return h;
    }
    HANDLE h = CreateFileW(name.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    *code = GetLastError();
    if (h == INVALID_HANDLE_VALUE && *code == ERROR_FILE_NOT_FOUND) {
        h = CreateFileW(name.c_str(), kAccess, kShare, ForTheUserAlone(false), CREATE_NEW, kFlags,
                        nullptr);
        *code = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE && *code == ERROR_FILE_EXISTS) {
        h = CreateFileW(name.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
        const DWORD again = GetLastError();
        // A dangling link: there to create, yet never found.
        const bool dangling = h == INVALID_HANDLE_VALUE && again == ERROR_FILE_NOT_FOUND;
        *code = dangling ? ERROR_CANT_RESOLVE_FILENAME : again;
    }
    if (h != INVALID_HANDLE_VALUE && !AtOwnName(h, name)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        *code = ERROR_CANT_RESOLVE_FILENAME;
    }
    return h;
}

}  // namespace

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* out, std::string* why) {
    const std::wstring wide = SimWide(path);
    DWORD access = GENERIC_READ;  // kRead: whatever is there, a directory too
    DWORD share = kShareAll;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    SECURITY_ATTRIBUTES* alone = nullptr;
    if (how == SimOpenFor::kCreate) {
        // CREATE_NEW fails on any name taken, a link's too; renamed while open, so shared so.
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
        alone = ForTheUserAlone(false);
    } else if (how == SimOpenFor::kAppend) {
        access = FILE_APPEND_DATA | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
        flags = FILE_ATTRIBUTE_NORMAL;
        alone = ForTheUserAlone(false);
    }
    DWORD code = 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (how == SimOpenFor::kLock) {
        h = OpenLock(wide, &code);
    } else {
        h = CreateFileW(wide.c_str(), access, share, alone, disposition, flags, nullptr);
        code = GetLastError();
    }
    // Under Wine a name taken that reads as missing is a dangling link, which no call removes.
    if (h == INVALID_HANDLE_VALUE && code == ERROR_FILE_EXISTS && UnderWine() &&
        GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        code = ERROR_CANT_RESOLVE_FILENAME;
    }
    if (h == INVALID_HANDLE_VALUE && code == ERROR_CANT_RESOLVE_FILENAME) {
        return Refused(kNotFollowed, why);
    }
    if (h == INVALID_HANDLE_VALUE) {
        return Failed(code, why);
    }
    *out = reinterpret_cast<SimHandle>(h);
    return SimGot::kOk;
}

namespace {

// The FIFO (a Unix one, under Wine) that has given bytes: a FIFO reads as ended both before its
// writer comes and once it has gone, and only what came before tells the two apart.
HANDLE g_fifo_fed = INVALID_HANDLE_VALUE;

}  // namespace

SimGot SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why) {
    *got = 0;
    DWORD waiting = 1;  // a pipe with nothing in it would block; its writer gone, it ends
    bool fifo = false;
    if (GetFileType(Handle(h)) == FILE_TYPE_PIPE) {
        const BOOL peeked = PeekNamedPipe(Handle(h), nullptr, 0, nullptr, &waiting, nullptr);
        if (!peeked) {
            fifo = GetLastError() == ERROR_NOT_SUPPORTED;  // Wine's FIFO: no pipe of Windows
        }
    }
    if (waiting == 0) {
        return SimGot::kWouldBlock;
    }
    DWORD done = 0;
    if (ReadFile(Handle(h), buffer, static_cast<DWORD>(n), &done, nullptr)) {
        *got = done;
        if (fifo && done > 0) {
            g_fifo_fed = Handle(h);
        }
        const bool unfed = fifo && done == 0 && g_fifo_fed != Handle(h);
        return unfed ? SimGot::kWouldBlock : SimGot::kOk;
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
    if (!SetFileTime(Handle(h), nullptr, nullptr, &t)) {
        return Fail(GetLastError(), why);
    }
    return true;
}

// No mode bits to keep: a new version has the access of a new file (ForTheUserAlone).
void SimGiveOwner(SimHandle, const SimFileInfo&, const SimFileInfo&) {}

void SimCloseFile(SimHandle h) {
    if (h == kSimNoHandle) {
        return;
    }
    if (Handle(h) == g_fifo_fed) {
        g_fifo_fed = INVALID_HANDLE_VALUE;
    }
    CloseHandle(Handle(h));  // and its lock with it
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

namespace {

// Why a rename was refused with access denied: another program has the file at name open
// (under Wine any handle of it refuses a rename over it), which is worth waiting for, or the
// user may not replace it, which is said at once. The file opened for deletion and for nobody
// else tells which: refused as shared, it is in use; opened, it may be replaced, and the
// program that held it has let go since (a reader's moment); refused otherwise, or a folder,
// it may not.
SimGot Denied(const std::wstring& name, std::string* why) {
    const HANDLE h =
        CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool in_use = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (h != INVALID_HANDLE_VALUE) {
        FILE_BASIC_INFO basic{};
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
        in_use = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        CloseHandle(h);
    }
    return Failed(in_use ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED, why);
}

// Renames from to to through a handle of from opened for deletion alone, as MoveFileExW does,
// without the look at from's attributes that Wine's MoveFileExW takes first, which costs it
// the file's Unix descriptor (ten system calls). 0, or the error.
DWORD RenameOpened(const std::wstring& from, const std::wstring& to, bool replace) {
    const HANDLE h =
        CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    // The new name follows the record's fixed part, its terminating zero included.
    const size_t bytes = (to.size() + 1) * sizeof(wchar_t);
    std::vector<FILE_RENAME_INFO> rename(2 + bytes / sizeof(FILE_RENAME_INFO));
    rename[0].ReplaceIfExists = replace ? TRUE : FALSE;
    rename[0].RootDirectory = nullptr;
    rename[0].FileNameLength = static_cast<DWORD>(bytes - sizeof(wchar_t));
    std::memcpy(rename[0].FileName, to.c_str(), bytes);
    const DWORD size = static_cast<DWORD>(rename.size() * sizeof(FILE_RENAME_INFO));
    const bool renamed = SetFileInformationByHandle(h, FileRenameInfo, rename.data(), size);
    const DWORD code = renamed ? 0 : GetLastError();
    CloseHandle(h);
    return code;
}

}  // namespace

SimGot SimRenameFile(const std::string& from, const std::string& to, bool replace,
                     std::string* why) {
    const std::wstring source = SimWide(from);
    const std::wstring target = SimWide(to);
    if (!replace && UnderWine()) {
        // Wine's rename takes a name held by a dangling link for a free one, and replaces the
        // link: a new name made by a link (which fails on any name taken), then the old removed.
        if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) {
            DeleteFileW(source.c_str());
            return SimGot::kOk;
        }
        const DWORD code = GetLastError();
        const bool dangling = code == ERROR_ALREADY_EXISTS &&
                              GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (dangling) {
            return Refused(kNotFollowed, why);
        }
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
            return Failed(code, why);
        }
    }
    DWORD code = 0;
    if (UnderWine()) {
        code = RenameOpened(source, target, replace);
    } else if (!MoveFileExW(source.c_str(), target.c_str(),
                            replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        code = GetLastError();
    }
    if (code == 0) {
        return SimGot::kOk;
    }
    return code == ERROR_ACCESS_DENIED ? Denied(target, why) : Failed(code, why);
}

SimGot SimRemoveFile(const std::string& path, std::string* why) {
    // Removed through a handle of the name itself (no folder: opened without backup
    // semantics): Wine's DeleteFileW removes the file a link there names, and so would this
    // where the handle holds that file.
    const std::wstring wide = SimWide(path);
    const HANDLE h = CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError(), why);
    }
    if (!AtOwnName(h, wide)) {
        CloseHandle(h);
        return Refused("a link, not removed: under Wine that would remove the file it names", why);
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool removed = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    const DWORD code = GetLastError();
    CloseHandle(h);
    return removed ? SimGot::kOk : Failed(code, why);
}

SimGot SimMakeDirectory(const std::string& dir, std::string* why) {
    const std::wstring wide = SimWide(dir);
    const DWORD code = CreateDirectoryW(wide.c_str(), ForTheUserAlone(true)) ? 0 : GetLastError();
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
    const std::wstring final = FinalPath(h);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (final.empty()) {
        return Fail(code, why);
    }
    *target = SimUtf8(final.data(), final.size());
    return true;
}

bool SimSameFile(SimHandle h, const std::string& path) {
    const std::wstring wide = SimWide(path);
    const HANDLE there = OpenToLook(wide);
    if (there == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool mine = GetFileInformationByHandle(Handle(h), &a);
    const bool theirs = GetFileInformationByHandle(there, &b);
    const bool own = AtOwnName(there, wide);
    CloseHandle(there);
    return mine && theirs && own && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

// The folder of a file name: "C:\dir" of "C:\dir\file", "C:\" of "C:\file"; "" of a name
// without one.
std::wstring FolderOf(const std::wstring& path) {
    const size_t end = path.find_last_of(L"\\/");
    if (end == std::wstring::npos) {
        return std::wstring();
    }
    const bool root = end > 0 && path[end - 1] == L':';
    return path.substr(0, root ? end + 1 : end);
}

}  // namespace

bool SimInOneFolder(const std::wstring& a, const std::wstring& b) {
    const std::wstring folder = FolderOf(a);
    const std::wstring other = FolderOf(b);
    SimHandle h = kSimNoHandle;
    std::string why;
    if (SimOpenFile(SimUtf8(folder.data(), folder.size()), SimOpenFor::kRead, &h, &why) ==
        SimGot::kOk) {
        const bool same = SimSameFile(h, SimUtf8(other.data(), other.size()));
        SimCloseFile(h);
        return same;
    }
    return !folder.empty() && _wcsicmp(folder.c_str(), other.c_str()) == 0;
}

uint32_t SimUserId() {
    return 0;
}
