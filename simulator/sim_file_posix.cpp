// The POSIX file calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sim_store.h"

const char kSimSeparators[] = "/";

namespace {

constexpr int kMaxLinks = 40;  // followed from the state path, as the kernel allows

bool Fail(int code, std::string* why) {
    *why = std::strerror(code);
    return false;
}

// Opens close-on-exec on a descriptor above 2, never one a closed standard stream left free.
int Open(const char* path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    errno = code;
    return moved;
}

const char* KindOf(mode_t mode) {
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

SimFileId IdOf(const struct stat& s) {
    const int64_t ns = s.st_mtim.tv_sec * int64_t{1000000000} + s.st_mtim.tv_nsec;
    return SimFileId{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino),
                     static_cast<uint64_t>(s.st_size), static_cast<uint64_t>(ns)};
}

}  // namespace

std::string SimGetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string SimDefaultStatePath() {
    const std::string xdg = SimGetEnv("XDG_STATE_HOME");
    const std::string home = SimGetEnv("HOME");
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + "/ostrel-sim/state";
    }
    if (!home.empty()) {
        return home + "/.local/state/ostrel-sim/state";
    }
    SimComplain("no state file: neither ZEK_SIM_STATE nor HOME is set; settings are not kept");
    return "";
}

std::FILE* SimOpenTraceFile(const char* path, std::string* error) {
    const int fd = Open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (f == nullptr) {
        *error = std::string(path) + ": cannot open trace: " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return f;
}

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why) {
    // Non-blocking, so that a FIFO or a device opens at once and shows what it is.
    const int flags = how == SimOpenFor::kRead   ? O_RDONLY | O_NONBLOCK | O_NOCTTY
                      : how == SimOpenFor::kLock ? O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK
                                                 : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    const int fd = Open(path.c_str(), flags, 0600);
    const int code = errno;
    struct stat s;
    if (fd < 0) {
        if (how == SimOpenFor::kRead && (code == ENOENT || code == ENOTDIR)) {
            return SimGot::kMissing;
        }
        if (how == SimOpenFor::kCreate && code == EEXIST) {
            return SimGot::kTaken;
        }
        // A socket, or a device without its driver, cannot even be opened.
        if (how != SimOpenFor::kRead || ::stat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode)) {
            Fail(code, why);
            return SimGot::kFailed;
        }
    } else if (::fstat(fd, &s) != 0) {
        Fail(errno, why);
        ::close(fd);
        return SimGot::kFailed;
    }
    if (!S_ISREG(s.st_mode)) {
        SimCloseFile(fd);
        *why = KindOf(s.st_mode);
        return SimGot::kNotRegular;
    }
    *h = fd;
    return SimGot::kOpened;
}

bool SimReadAll(SimHandle h, size_t limit, std::string* bytes, std::string* why) {
    char buffer[65536];
    ssize_t n = 1;
    while (bytes->size() <= limit && n != 0) {
        n = ::read(static_cast<int>(h), buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            return Fail(errno, why);
        }
    }
    return true;
}

bool SimWriteAll(SimHandle h, const std::string& mode_of, const std::string& bytes,
                 std::string* why) {
    struct stat old;
    if (::stat(mode_of.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(static_cast<int>(h), old.st_mode & 07777);
        if (::fchown(static_cast<int>(h), old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the file is this user's then.
        }
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(static_cast<int>(h), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return Fail(n == 0 ? EIO : errno, why);
        }
    }
    return true;
}

bool SimFileIdOf(SimHandle h, SimFileId* id, std::string* why) {
    struct stat s;
    const bool known = ::fstat(static_cast<int>(h), &s) == 0;
    *id = known ? IdOf(s) : SimFileId{};
    return known || Fail(errno, why);
}

bool SimFileIdAt(const std::string& path, SimFileId* id) {
    struct stat s;
    const bool known = ::stat(path.c_str(), &s) == 0;
    *id = known ? IdOf(s) : SimFileId{};
    return known || errno == ENOENT || errno == ENOTDIR;
}

SimHandle SimKeep(SimHandle h) {
    return h;
}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        ::flock(static_cast<int>(h), LOCK_UN);  // for a copy of it that a fork may hold
        ::close(static_cast<int>(h));
    }
}

SimLocked SimTryLock(SimHandle h, std::string* why) {
    // flock, not fcntl locks: those belong to the process, and any close of the file by any
    // part of it would drop them.
    if (::flock(static_cast<int>(h), LOCK_EX | LOCK_NB) == 0) {
        return SimLocked::kHeld;
    }
    if (errno == EWOULDBLOCK || errno == EINTR) {
        return SimLocked::kBusy;
    }
    Fail(errno, why);
    return SimLocked::kFailed;
}

bool SimRenameFile(const std::string& from, const std::string& to, std::string* why) {
    return ::rename(from.c_str(), to.c_str()) == 0 || Fail(errno, why);
}

SimMade SimMakeDirectory(const std::string& dir, std::string* error) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        return SimMade::kMade;
    }
    const int code = errno;
    *error = dir + ": cannot create directory: " + std::strerror(code);
    return code == ENOENT ? SimMade::kNoParent : SimMade::kFailed;
}

std::string SimFollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    std::string at = path;
    std::error_code ec;
    for (int i = 0; i < kMaxLinks && fs::is_symlink(fs::symlink_status(at, ec)); ++i) {
        const std::string target = fs::read_symlink(at, ec).string();
        if (ec || target.empty()) {
            break;
        }
        // A relative link names a file beside it.
        at = target[0] == '/' ? target : at.substr(0, at.rfind('/') + 1) + target;
    }
    return at;
}

int64_t SimProcessId() {
    return ::getpid();
}
