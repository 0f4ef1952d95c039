// The POSIX primitives.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim_file.h"

const char kSimSeparators[] = "/";
const char kSimStateHome[] = "HOME";
const char kSimLink[] = "a link";

namespace {

SimGot Fail(int code, std::string* why) {
    *why = std::strerror(code);
    return code == ENOENT || code == ENOTDIR                        ? SimGot::kMissing
           : code == EAGAIN || code == EWOULDBLOCK || code == ENXIO ? SimGot::kWouldBlock
                                                                    : SimGot::kFailed;
}

int Fd(SimHandle h) {
    return static_cast<int>(h);
}

// Calls call again while a signal interrupts it, so that EINTR never reads as a failure (or as
// a lock held); its last result.
template <typename Call>
auto Retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

// Never blocks: a FIFO opens at once (for writing, only once it has a reader: ENXIO).
int Open(const char* path, int flags) {
    const int fd =
        Retried([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600); });
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // Never a descriptor a closed standard stream left free, or the program's output lands here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    errno = code;
    return moved;
}

const char* KindOf(mode_t m) {
    const std::pair<mode_t, const char*> kinds[] = {
        {S_IFREG, nullptr},     {S_IFDIR, "a directory"},        {S_IFIFO, "a FIFO"},
        {S_IFSOCK, "a socket"}, {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
        {S_IFLNK, kSimLink}};
    for (const auto& [type, kind] : kinds) {
        if ((m & S_IFMT) == type) {
            return kind;
        }
    }
    return "not a regular file";
}

SimFileInfo Describe(const struct stat& s) {
    const int64_t ns = s.st_mtim.tv_sec * int64_t{1000000000} + s.st_mtim.tv_nsec;
    const SimFileId id{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino),
                       static_cast<uint64_t>(s.st_size), static_cast<uint64_t>(ns)};
    return SimFileInfo{KindOf(s.st_mode), id, s.st_mode & 07777u, s.st_uid, s.st_gid};
}

}  // namespace

std::string SimGetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string SimStateFolder() {
    const std::string xdg = SimGetEnv("XDG_STATE_HOME");
    const std::string home = SimGetEnv(kSimStateHome);
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg;
    }
    return home.empty() ? "" : home + "/.local/state";
}

SimGot SimStat(const std::string& path, bool at_link, SimFileInfo* info, std::string* why) {
    struct stat s;
    int result = 0;
    if (at_link) {
        result = ::lstat(path.c_str(), &s);
    } else {
        result = ::stat(path.c_str(), &s);
    }
    if (result != 0) {
        return Fail(errno, why);
    }
    *info = Describe(s);
    return SimGot::kOk;
}

bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why) {
    struct stat s;
    if (::fstat(Fd(h), &s) != 0) {
        Fail(errno, why);
        return false;
    }
    *info = Describe(s);
    return true;
}

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why) {
    int flags = O_RDONLY;  // kRead
    if (how == SimOpenFor::kLock) {
        flags = O_RDWR | O_CREAT | O_NOFOLLOW;
    } else if (how == SimOpenFor::kCreate) {
        flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;  // read too, to be locked
    } else if (how == SimOpenFor::kAppend) {
        flags = O_WRONLY | O_APPEND | O_CREAT;
    }
    const int fd = Open(path.c_str(), flags);
    if (fd < 0) {
        const int code = errno;
        if (code == EEXIST && how == SimOpenFor::kCreate) {
            return SimGot::kTaken;
        }
        return Fail(code, why);
    }
    *h = fd;
    return SimGot::kOk;
}

SimGot SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why) {
    const ssize_t r = Retried([&] { return ::read(Fd(h), buffer, n); });
    *got = r > 0 ? static_cast<size_t>(r) : 0;
    if (r < 0) {
        return Fail(errno, why);
    }
    // A FIFO whose writer has not come yet reads as ended, but polls as not ready; an ended
    // file of any kind polls as ready.
    if (r > 0) {
        return SimGot::kOk;
    }
    pollfd p{Fd(h), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) {
        return SimGot::kWouldBlock;
    }
    return SimGot::kOk;
}

SimGot SimWrite(SimHandle h, const char* bytes, size_t n, size_t* done, std::string* why) {
    const ssize_t r = Retried([&] { return ::write(Fd(h), bytes, n); });
    *done = r > 0 ? static_cast<size_t>(r) : 0;
    if (r < 0) {
        return Fail(errno, why);
    }
    if (r == 0 && n > 0) {
        return Fail(EIO, why);
    }
    return SimGot::kOk;
}

bool SimSetTime(SimHandle h, uint64_t ns, std::string* why) {
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const timespec times[2] = {t, t};
    if (::futimens(Fd(h), times) != 0) {
        Fail(errno, why);
        return false;
    }
    return true;
}

void SimGiveOwner(SimHandle h, const SimFileInfo& now, const SimFileInfo& old) {
    if (old.mode != now.mode) {
        ::fchmod(Fd(h), old.mode);
    }
    if (old.uid == now.uid && old.gid == now.gid) {
        return;
    }
    if (::fchown(Fd(h), old.uid, old.gid) == 0) {
        return;
    }
    // Only root may give a file away: the group at least, where the user is in it; else the
    // file is the user's own.
    const int kept = ::fchown(Fd(h), static_cast<uid_t>(-1), old.gid);
    static_cast<void>(kept);
}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        ::close(Fd(h));  // the lock goes with it: no copy outlives a call
    }
}

SimGot SimTryLock(SimHandle h, std::string* why) {
    // A record lock of the open file description over the whole file: not the process's, so no
    // other close of the file drops it, and unlike flock it is the lock Wine's LockFileEx takes.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const int result = Retried([&] { return ::fcntl(Fd(h), F_OFD_SETLK, &whole); });
    if (result != 0 && (errno == EACCES || errno == EAGAIN)) {
        return SimGot::kWouldBlock;  // another holds it
    }
    if (result != 0) {
        return Fail(errno, why);
    }
    return SimGot::kOk;
}

SimGot SimRenameFile(const std::string& from, const std::string& to, bool replace,
                     std::string* why) {
    // Over a file, the two are swapped and the old one removed: renamed over, the new file
    // would start being written to disk at once on ext4 (auto_da_alloc), which costs several
    // times the rest of a change. A file no longer at to is not replaced (kMissing).
    const unsigned flags = replace ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
        std::string ignored;  // a leftover the next change removes
        if (replace) {
            SimRemoveFile(from, &ignored);
        }
        return SimGot::kOk;
    }
    const int code = errno;
    if (code != EINVAL && code != ENOSYS) {
        if (code == EEXIST) {
            return SimGot::kTaken;
        }
        return Fail(code, why);
    }
    // A file system without them: the name looked at, a moment before it is taken.
    struct stat s;
    const bool there = ::lstat(to.c_str(), &s) == 0;
    if (there != replace) {
        if (there) {
            return SimGot::kTaken;
        }
        return Fail(ENOENT, why);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Fail(errno, why);
    }
    return SimGot::kOk;
}

SimGot SimRemoveFile(const std::string& path, std::string* why) {
    if (::unlink(path.c_str()) != 0) {
        return Fail(errno, why);
    }
    return SimGot::kOk;
}

SimGot SimMakeDirectory(const std::string& dir, std::string* why) {
    const int made = ::mkdir(dir.c_str(), 0700);
    if (made == 0 || errno == EEXIST) {
        return SimGot::kOk;
    }
    const int code = errno;
    Fail(code, why);
    return code == ENOENT ? SimGot::kMissing : SimGot::kFailed;
}

bool SimReadLink(const std::string& path, std::string* target, std::string* why) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<size_t>(n) == sizeof buffer) {
        Fail(n < 0 ? errno : ENAMETOOLONG, why);
        return false;
    }
    target->assign(buffer, static_cast<size_t>(n));
    return true;
}

uint32_t SimUserId() {
    return static_cast<uint32_t>(::geteuid());
}
