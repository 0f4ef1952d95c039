// The POSIX file calls: the trace, and the state file's reading, lock and replacement. Every
// descriptor is close-on-exec and above 2, so that none can take the place of a closed
// standard stream; nothing opened here can block, and no name this code creates is reached
// through a link.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim_store.h"

namespace {

constexpr int kMaxLinks = 40;       // followed from the state path, as the kernel allows
constexpr int kMaxTemporary = 100;  // names tried for a temporary file

bool Fail(const std::string& what, int code, std::string* error) {
    *error = what + ": " + std::strerror(code);
    return false;
}

// The descriptor moved above 2 when it came out as a standard stream's.
int AboveStdio(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    errno = code;
    return moved;
}

int Open(const std::string& path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return AboveStdio(fd);
}

std::string NotRegular(const std::string& path, mode_t mode) {
    return path + ": not a regular file but " +
           (S_ISDIR(mode)    ? "a directory"
            : S_ISFIFO(mode) ? "a FIFO"
            : S_ISCHR(mode)  ? "a character device"
            : S_ISBLK(mode)  ? "a block device"
            : S_ISSOCK(mode) ? "a socket"
                             : "not a regular file");
}

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t Milliseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds(now) / 1000000;
}

SimFileId IdOf(const struct stat& s, int fd) {
    return SimFileId{true,
                     static_cast<uint64_t>(s.st_dev),
                     static_cast<uint64_t>(s.st_ino),
                     static_cast<uint64_t>(s.st_size),
                     Nanoseconds(s.st_mtim),
                     fd};
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
    }
    return true;
}

// Creates a new file beside path under a name no other file has, never through a link.
int CreateTemporary(const std::string& path, std::string* name, std::string* error) {
    static unsigned counter = 0;
    int code = EEXIST;
    for (int i = 0; i < kMaxTemporary && code == EEXIST; ++i) {
        *name = path + ".tmp." + SimDecimal(::getpid()) + "." + SimDecimal(counter++);
        const int fd = Open(*name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            return fd;
        }
        code = errno;
    }
    Fail(*name + ": cannot create", code, error);
    return -1;
}

}  // namespace

std::string SimGetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string SimDefaultStatePath(std::string* error) {
    const std::string xdg = SimGetEnv("XDG_STATE_HOME");
    const std::string home = SimGetEnv("HOME");
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + "/ostrel-sim/state";
    }
    if (!home.empty()) {
        return home + "/.local/state/ostrel-sim/state";
    }
    *error = "no state file: neither ZEK_SIM_STATE nor HOME is set";
    return "";
}

std::FILE* SimOpenTraceFile(const char* path, std::string* error) {
    const int fd = Open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (f == nullptr) {
        Fail(std::string(path) + ": cannot open trace", errno, error);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return f;
}

void SimForgetFile(SimFileId* id) {
    if (id->handle >= 0) {
        ::close(static_cast<int>(id->handle));
    }
    *id = SimFileId{};
}

bool SimSameFile(const std::string& path, const SimFileId& id) {
    struct stat s;
    if (::stat(path.c_str(), &s) != 0) {
        return !id.exists && (errno == ENOENT || errno == ENOTDIR);
    }
    const SimFileId now = IdOf(s, -1);
    return id.exists && now.volume == id.volume && now.number == id.number && now.size == id.size &&
           now.time == id.time;
}

SimRead SimReadFile(const std::string& path, size_t limit, std::string* bytes, SimFileId* id,
                    std::string* error) {
    bytes->clear();
    SimForgetFile(id);
    // Non-blocking, so that a FIFO or a device opens at once and shows what it is.
    const int fd = Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const int code = errno;
    const auto fail = [&](int reason) {
        if (fd >= 0) {
            ::close(fd);
        }
        Fail(path + ": cannot read state", reason, error);
        return SimRead::kFailed;
    };
    struct stat s;
    if (fd < 0) {
        if (code == ENOENT || code == ENOTDIR) {
            return SimRead::kMissing;
        }
        // A socket, or a device without its driver, cannot even be opened.
        if (::stat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode)) {
            return fail(code);
        }
    } else if (::fstat(fd, &s) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(s.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        *error = NotRegular(path, s.st_mode);
        return SimRead::kNotRegular;
    }
    char buffer[65536];
    while (bytes->size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n > 0) {
            bytes->append(buffer, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            return fail(errno);
        }
    }
    // Kept open: while it is, no new file can take its number.
    *id = IdOf(s, fd);
    return SimRead::kRead;
}

std::string SimFollowLinks(const std::string& path) {
    std::string at = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat s;
        if (::lstat(at.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) {
            return at;
        }
        std::string target(static_cast<size_t>(s.st_size > 0 ? s.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            return at;
        }
        target.resize(static_cast<size_t>(n));
        // A relative link names a file beside it.
        at = target[0] == '/' ? target : at.substr(0, at.rfind('/') + 1) + target;
    }
    return at;
}

bool SimIsSeparator(char c) {
    return c == '/';
}

SimMade SimMakeDirectory(const std::string& dir, std::string* error) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        return SimMade::kMade;
    }
    const int code = errno;
    Fail(dir + ": cannot create directory", code, error);
    return code == ENOENT ? SimMade::kNoParent : SimMade::kFailed;
}

SimLocked SimLockFile(const std::string& path, int wait_ms, SimFileLock* lock, std::string* error) {
    const int fd = Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        Fail(path + ": cannot open lock", errno, error);
        return SimLocked::kFailed;
    }
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        *error = NotRegular(path, s.st_mode);
        ::close(fd);
        return SimLocked::kFailed;
    }
    // flock, not fcntl locks: those belong to the process, and any close of the file by
    // any part of it would drop them. Polled, so the wait has a bound.
    const struct timespec pause = {0, 2000000};
    const int64_t deadline = Milliseconds() + wait_ms;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Fail(path + ": cannot lock", errno, error);
            ::close(fd);
            return SimLocked::kFailed;
        }
        if (Milliseconds() >= deadline) {
            ::close(fd);
            return SimLocked::kBusy;
        }
        ::nanosleep(&pause, nullptr);
    }
    lock->held = true;
    lock->handle = fd;
    return SimLocked::kHeld;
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

bool SimReplaceFile(const std::string& path, const std::string& bytes, SimFileId* id,
                    std::string* error) {
    std::string temporary;
    const int fd = CreateTemporary(path, &temporary, error);
    if (fd < 0) {
        return false;
    }
    // The file replaced keeps its mode, and its owner where this process may give it.
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the file is this user's then.
        }
    }
    struct stat s;
    if (!WriteAll(fd, bytes) || ::fstat(fd, &s) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(path + ": cannot write state", code, error);
    }
    SimForgetFile(id);
    *id = IdOf(s, fd);
    return true;
}

bool SimRenameFile(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    return Fail(from + ": cannot rename to " + to, errno, error);
}
