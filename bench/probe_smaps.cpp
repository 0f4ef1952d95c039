// Diagnostic only, preloaded (LD_PRELOAD) by bench.py to see which mappings a run's resident
// memory is in: when the process exits, copies /proc/self/smaps to the file QRT_PROBE_SMAPS
// names. Plain system calls, so the copy itself touches next to nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((destructor)) void CopySmaps() {
    const char* path = std::getenv("QRT_PROBE_SMAPS");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    const int in = ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    const int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in >= 0 && out >= 0) {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
            if (::write(out, buffer, static_cast<size_t>(n)) != n) {
                break;
            }
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0) {
        ::close(out);
    }
}

}  // namespace
