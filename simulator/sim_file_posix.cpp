// The POSIX primitives.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sim_file.h"

const char kSimSeparators[] = "/";
const char kSimStateHome[] = "HOME";

namespace {

constexpr int kMaxLinks = 40;  // followed from the state path, as the kernel allows
const char kLink[] = "a link";
const char kFifo[] = "a FIFO";

bool Fail(int code, std::string* why) {
    *why = std::strerror(code);
    return false;
}

int Fd(SimHandle h) {
    return static_cast<int>(h);
}

// Opens close-on-exec on a descriptor above 2, never one a closed standard stream left free.
int Open(const char* path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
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

// What stat said, or false with *why saying why it failed.
bool Describe(int result, const struct stat& s, SimFileInfo* info, std::string* why) {
    if (result != 0) {
        return Fail(errno, why);
    }
    const mode_t m = s.st_mode;
    const int64_t ns = s.st_mtim.tv_sec * int64_t{1000000000} + s.st_mtim.tv_nsec;
    const char* kind = S_ISREG(m)    ? nullptr
                       : S_ISDIR(m)  ? "a directory"
                       : S_ISFIFO(m) ? kFifo
                       : S_ISCHR(m)  ? "a character device"
                       : S_ISBLK(m)  ? "a block device"
                       : S_ISSOCK(m) ? "a socket"
                       : S_ISLNK(m)  ? kLink
                                     : "not a regular file";
    const SimFileId id{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino),
                       static_cast<uint64_t>(s.st_size), static_cast<uint64_t>(ns)};
    *info = SimFileInfo{kind, id, m & 07777u, s.st_uid, s.st_gid};
    return true;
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
    return !xdg.empty() && xdg[0] == '/' ? xdg : !home.empty() ? home + "/.local/state" : "";
}

SimGot SimStat(const std::string& path, bool at_link, SimFileInfo* info, std::string* why) {
    struct stat s;
    const int result = at_link ? ::lstat(path.c_str(), &s) : ::stat(path.c_str(), &s);
    return Describe(result, s, info, why)        ? SimGot::kOpened
           : errno == ENOENT || errno == ENOTDIR ? SimGot::kMissing
                                                 : SimGot::kFailed;
}

bool SimStatOf(SimHandle h, SimFileInfo* info, std::string* why) {
    struct stat s;
    return Describe(::fstat(Fd(h), &s), s, info, why);
}

SimGot SimOpenFile(const std::string& path, SimOpenFor how, SimHandle* h, std::string* why) {
    const bool stream = how == SimOpenFor::kStream || how == SimOpenFor::kAppend;
    SimFileInfo info{};
    // A device node at the lock's name is never opened to see what it is (a state file's kind is
    // known from the stat that found it changed, a new file is exclusive); a link fails to open.
    const SimGot there =
        how == SimOpenFor::kLock ? SimStat(path, true, &info, why) : SimGot::kMissing;
    if (there == SimGot::kFailed || (info.kind != nullptr && info.kind != kLink)) {
        *why = info.kind != nullptr ? info.kind : *why;
        return there == SimGot::kFailed ? SimGot::kFailed : SimGot::kNotRegular;
    }
    const int flags = how == SimOpenFor::kLock     ? O_RDWR | O_CREAT | O_NOFOLLOW
                      : how == SimOpenFor::kCreate ? O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW
                      : how == SimOpenFor::kAppend ? O_WRONLY | O_APPEND | O_CREAT
                                                   : O_RDONLY;  // kRead, kStream
    // A FIFO opens for writing once a program reads it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSimPipeWaitMs);
    int fd = -1;
    while ((fd = Open(path.c_str(), flags)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) {
        const int code = errno;
        Fail(code, why);
        return code == EEXIST && how == SimOpenFor::kCreate     ? SimGot::kTaken
               : code == ENXIO                                  ? SimGot::kTimedOut
               : (code == ENOENT || code == ENOTDIR) && !stream ? SimGot::kMissing
                                                                : SimGot::kFailed;
    }
    // A new file is one; what was locked is checked with SimSameFile.
    const bool known = how == SimOpenFor::kCreate || how == SimOpenFor::kLock;
    if (!known && (!SimStatOf(fd, &info, why) || (!stream && info.kind != nullptr))) {
        *why = info.kind != nullptr ? info.kind : *why;
        ::close(fd);
        return info.kind != nullptr ? SimGot::kNotRegular : SimGot::kFailed;
    }
    // A FIFO read from waits a while for its writer; then it reads and writes as anywhere.
    pollfd p{fd, POLLIN, 0};
    if (how == SimOpenFor::kStream && info.kind == kFifo && ::poll(&p, 1, kSimPipeWaitMs) == 0) {
        ::close(fd);
        return SimGot::kTimedOut;
    }
    if (stream) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    *h = fd;
    return SimGot::kOpened;
}

bool SimRead(SimHandle h, char* buffer, size_t n, size_t* got, std::string* why) {
    ssize_t r = -1;
    do {
        r = ::read(Fd(h), buffer, n);
    } while (r < 0 && errno == EINTR);
    *got = r > 0 ? static_cast<size_t>(r) : 0;
    return r >= 0 || Fail(errno, why);
}

bool SimWriteAll(SimHandle h, const std::string& bytes, std::string* why) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(Fd(h), bytes.data() + done, bytes.size() - done);
        done += n > 0 ? static_cast<size_t>(n) : 0;
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return Fail(n == 0 ? EIO : errno, why);
        }
    }
    return true;
}

bool SimSetTime(SimHandle h, uint64_t ns, std::string* why) {
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const timespec times[2] = {t, t};
    return ::futimens(Fd(h), times) == 0 || Fail(errno, why);
}

void SimGiveOwner(SimHandle h, const SimFileInfo& now, const SimFileInfo& old) {
    if (old.mode != now.mode) {
        ::fchmod(Fd(h), old.mode);
    }
    if ((old.uid != now.uid || old.gid != now.gid) && ::fchown(Fd(h), old.uid, old.gid) != 0) {
        // Only root may give a file away; the file is this user's then.
    }
}

bool SimSameFile(SimHandle h, const std::string& path) {
    struct stat mine;
    struct stat there;
    return ::fstat(Fd(h), &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           S_ISREG(mine.st_mode) && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

void SimCloseFile(SimHandle h) {
    if (h != kSimNoHandle) {
        ::close(Fd(h));  // the lock goes with it: no copy outlives a call
    }
}

SimLocked SimTryLock(SimHandle h, std::string* why) {
    // flock, not fcntl locks: those belong to the process, and any close of the file by any
    // part of it would drop them.
    const int code = ::flock(Fd(h), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    return code == 0                              ? SimLocked::kHeld
           : code == EWOULDBLOCK || code == EINTR ? SimLocked::kBusy
                                                  : (Fail(code, why), SimLocked::kFailed);
}

SimHandle SimOpenFolder(const std::string& dir) {
    return Open(dir.c_str(), O_RDONLY | O_DIRECTORY);  // kSimNoHandle where it fails
}

SimGot SimRenameFile(const std::string& from, const std::string& to, std::string* why) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? SimGot::kOpened
                                                   : (Fail(errno, why), SimGot::kFailed);
}

SimGot SimMakeDirectory(const std::string& dir, std::string* why) {
    const int code = ::mkdir(dir.c_str(), 0700) == 0 ? EEXIST : errno;
    return code == EEXIST ? SimGot::kOpened
                          : (Fail(code, why), code == ENOENT ? SimGot::kMissing : SimGot::kFailed);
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

uint64_t SimProcessId() {
    return static_cast<uint64_t>(::getpid());
}
