// What the programs need of Windows: a sleep, and writes that fail quietly.
#include <windows.h>

#include "app.h"

void IgnoreClosedOutput() {
    // Windows raises no signal for a pipe whose reader has gone: the write just fails.
}

void SleepMilliseconds(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}
