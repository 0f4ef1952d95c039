// The platform's file calls behind the state file: directories, a lock between processes,
// reading, and replacing a file so that readers see the old bytes or the new, never a mix.
#include "sim.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace {

// Windows accepts both slashes in a path, so Parent must split at either; elsewhere a backslash is
// an ordinary character of a name.
bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The directory part of path, "" when it has none; a root stays itself.
std::string Parent(const std::string& path) {
    // Three passes from the end: trailing separators, the last name, then the separators before
    // it. "a//b/" shrinks to "a//b", "a//" and "a"; "/x" stops at "/", because the outer passes
    // keep the first character. A plain "x" gives "".
    size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) {
        --end;
    }
    while (end > 0 && !IsSeparator(path[end - 1])) {
        --end;
    }
    while (end > 1 && IsSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

constexpr int kMaxDepth = 256;  // of directories created in one go

#ifdef _WIN32

// Asks for the length first, then converts. The byte count is passed explicitly, so no terminator
// is counted in n. Empty input returns early because the call rejects a length of zero, and a
// failed conversion also gives an empty string.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    }
    return out;
}

std::string Utf8(const wchar_t* wide) {
    // A length of -1 means up to and including the terminator, so n is 1 for an empty string and 0
    // on failure; both return "".
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));  // without the terminator
    return out;
}

std::string Reason(DWORD code) {
    return "Windows error " + SimDecimal(code);
}

// Returns false on every path, so that a caller can set the message and leave in one statement.
bool Fail(const std::string& what, DWORD code, std::string* error) {
    *error = what + ": " + Reason(code);
    return false;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The invalid value has all its bits set, the directory bit among them, so it must be ruled
    // out before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Tries the directory itself first and climbs to the parent only when the path to it is missing,
// then tries again on the way back. Needs *error to be empty at the start, which
// SimMakeParentDirectories sees to.
bool MakeDirectory(const std::string& dir, int depth, std::string* error) {
    const std::wstring wide = Wide(dir);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
        return true;
    }
    const DWORD code = GetLastError();
    if (IsDirectory(wide)) {
        return true;  // also a drive such as C:, which cannot be created but is there
    }
    const std::string parent = Parent(dir);
    // The recursion ends at the depth limit, at a relative path with no parent left, or at a root,
    // which is its own parent.
    if (code != ERROR_PATH_NOT_FOUND || depth == kMaxDepth || parent.empty() || parent == dir ||
        !MakeDirectory(parent, depth + 1, error)) {
        // A message already there came from a directory further up, where the real cause lies, so
        // it is kept. Otherwise this level reports the code saved before the recursion.
        return error->empty() ? Fail(dir + ": cannot create directory", code, error) : false;
    }
    // Another process may have made the directory since the first try, which counts as success.
    if (CreateDirectoryW(wide.c_str(), nullptr) || IsDirectory(wide)) {
        return true;
    }
    return Fail(dir + ": cannot create directory", GetLastError(), error);
}

// SimFileLock keeps its handle as an integer, which is a HANDLE here and a file descriptor on the
// other platforms.
HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

#else

bool Fail(const std::string& what, int code, std::string* error) {
    *error = what + ": " + std::strerror(code);
    return false;
}

// The same climb as on Windows: only ENOENT leads to the parent, and the message of the highest
// failing directory is the one kept. EEXIST counts as success, so two processes may create the
// same path at once.
bool MakeDirectory(const std::string& dir, int depth, std::string* error) {
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        return true;
    }
    // Saved at once, since the calls below may change errno.
    const int code = errno;
    const std::string parent = Parent(dir);
    if (code != ENOENT || depth == kMaxDepth || parent.empty() || parent == dir ||
        !MakeDirectory(parent, depth + 1, error)) {
        return error->empty() ? Fail(dir + ": cannot create directory", code, error) : false;
    }
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        return true;
    }
    return Fail(dir + ": cannot create directory", errno, error);
}

// A write may take only part of the bytes, so the loop goes on from where the last one stopped.
// When write fails, errno is still its own on return, and SimReplaceFile reads it.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

#endif

}  // namespace

#ifdef _WIN32

std::string SimGetEnv(const char* name) {
    // The wide environment, so that a path outside the ANSI code page survives.
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    // Unset and empty look the same to the caller: both give "".
    return value != nullptr ? Utf8(value) : std::string();
}

bool SimMakeParentDirectories(const std::string& path, std::string* error) {
    const std::string dir = Parent(path);
    // MakeDirectory takes a non-empty message for one set by a deeper call, so an old text left
    // here would hide the new failure.
    error->clear();
    return dir.empty() || MakeDirectory(dir, 0, error);
}

// Waits until the lock is free, for as long as that takes. The file is created if absent and its
// contents play no part. *lock changes only on success, so after a failure it is not marked as
// held.
bool SimLockFile(const std::string& path, SimFileLock* lock, std::string* error) {
    // Everything is shared, so that a second process can open the file too and wait in LockFileEx
    // instead of failing here.
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Fail(path + ": cannot open lock", GetLastError(), error);
    }
    OVERLAPPED at{};
    // Covers the whole possible range from offset 0. Windows lets a lock reach past the end of the
    // file, so an empty file can be locked as well.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        // Read before CloseHandle, which may replace the last error.
        const DWORD code = GetLastError();
        CloseHandle(h);
        return Fail(path + ": cannot lock", code, error);
    }
    lock->held = true;
    lock->handle = reinterpret_cast<intptr_t>(h);
    return true;
}

// Does nothing unless the lock is held, so a second call or one after a failed SimLockFile is
// harmless.
void SimUnlockFile(SimFileLock* lock) {
    if (!lock->held) {
        return;
    }
    OVERLAPPED at{};
    // Must name the same offset and length as LockFileEx did, or nothing is unlocked.
    UnlockFileEx(Handle(lock->handle), 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(Handle(lock->handle));
    lock->held = false;
}

// A missing file or folder is kMissing and leaves *error alone; only kFailed sets a message. After
// kFailed, *bytes may hold the part read so far.
SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
    bytes->clear();
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return SimRead::kMissing;
        }
        Fail(path + ": cannot read state", code, error);
        return SimRead::kFailed;
    }
    char buffer[65536];
    // Stops only once more than limit bytes are in, so the caller can tell a file that is too long
    // by its size. With a limit of 100000, full reads give 65536 and then 131072 bytes, and the
    // rest is left unread. A file of exactly limit bytes is read to its end.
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
    CloseHandle(h);
    return SimRead::kRead;
}

// Writes all the bytes to path.tmp beside the target and then moves that over path. Until the
// move, path keeps its old contents, and a failure before it leaves them as they were.
bool SimReplaceFile(const std::string& path, const std::string& bytes, std::string* error) {
    const std::wstring temporary = Wide(path + ".tmp");
    // Shared with nobody while it is written; CREATE_ALWAYS empties one left over from an
    // interrupted run.
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Fail(path + ".tmp: cannot write state", GetLastError(), error);
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // WriteFile counts in a DWORD, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
        // takes three full writes.
        const size_t chunk = bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20);
        DWORD n = 0;
        // A write of no bytes counts as a failure, since the loop would otherwise never end.
        ok = WriteFile(h, bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr) && n > 0;
        done += n;
    }
    DWORD code = ok ? 0 : GetLastError();
    // Closed before the move, because a handle that shares nothing would block the renaming.
    CloseHandle(h);
    if (ok && !MoveFileExW(temporary.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        // The code was saved above, so removing the temporary file cannot change the reason
        // reported.
        DeleteFileW(temporary.c_str());
        return Fail(path + ": cannot write state", code, error);
    }
    return true;
}

// An existing file at the new name is replaced.
bool SimRenameFile(const std::string& from, const std::string& to, std::string* error) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    return Fail(from + ": cannot rename to " + to, GetLastError(), error);
}

#else

std::string SimGetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool SimMakeParentDirectories(const std::string& path, std::string* error) {
    const std::string dir = Parent(path);
    error->clear();
    return dir.empty() || MakeDirectory(dir, 0, error);
}

bool SimLockFile(const std::string& path, SimFileLock* lock, std::string* error) {
    // A flock lock lasts as long as any copy of the descriptor is open. O_CLOEXEC keeps a program
    // started from this process from inheriting one and holding the lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Fail(path + ": cannot open lock", errno, error);
    }
    // flock, not fcntl locks: those belong to the process, and any close of the file by
    // any part of it would drop them.
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal only interrupts the wait, which then starts again; any other error gives up and
        // closes the file.
        if (errno != EINTR) {
            const int code = errno;
            ::close(fd);
            return Fail(path + ": cannot lock", code, error);
        }
    }
    lock->held = true;
    lock->handle = fd;
    return true;
}

void SimUnlockFile(SimFileLock* lock) {
    if (!lock->held) {
        return;
    }
    const int fd = static_cast<int>(lock->handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    lock->held = false;
}

// Keeps the same contract as the Windows version: kMissing without a message, kFailed with one,
// and more than limit bytes when the file is too long.
SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
    bytes->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return SimRead::kMissing;
        }
        Fail(path + ": cannot read state", errno, error);
        return SimRead::kFailed;
    }
    char buffer[65536];
    while (bytes->size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            Fail(path + ": cannot read state", code, error);
            return SimRead::kFailed;
        }
        if (n == 0) {
            break;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return SimRead::kRead;
}

bool SimReplaceFile(const std::string& path, const std::string& bytes, std::string* error) {
    // One name serves every writer, since only the holder of the lock writes.
    const std::string temporary = path + ".tmp";
    // O_TRUNC drops whatever an interrupted run left under this name, so no old tail can follow
    // the new bytes.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Fail(temporary + ": cannot write state", errno, error);
    }
    bool ok = WriteAll(fd, bytes);
    int code = ok ? 0 : errno;
    // Some file systems report a failed write only at close, so its result counts too. An earlier
    // error keeps its own code.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    // rename swaps the name in one step, so a reader opening path gets the old file or the
    // complete new one. Both names lie in the same directory, as rename cannot cross file systems.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return Fail(path + ": cannot write state", code, error);
    }
    return true;
}

bool SimRenameFile(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    return Fail(from + ": cannot rename to " + to, errno, error);
}

#endif
