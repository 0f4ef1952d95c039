// What the programs need of a POSIX system: a sleep, and writes that fail quietly.
#include <cerrno>
#include <csignal>
#include <ctime>

#include "app.h"

void IgnoreClosedOutput() {
    // Without this a write to a pipe whose reader has gone ends the process at once, with
    // the devices left open; ignored, the write fails with EPIPE and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
}

void SleepMilliseconds(int milliseconds) {
    timespec remaining = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
