/*
 * Blocks the calling thread through Sleep on Windows and through the standard thread library
 * elsewhere.
 */
#include "app.h"

#ifdef _WIN32
#include <windows.h>

void SleepMilliseconds(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}
#else
#include <chrono>
#include <thread>

void SleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
#endif
