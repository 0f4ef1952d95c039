// The floor of the benchmarks: a program that loads the device library as the test programs
// do, at load time and by name, and returns at once. It takes one function's address, so the
// dynamic linker has to load the library and bind a symbol in it, and calls nothing.
//
// Built with QRT_FLOOR_PRINTS it also prints one line as the programs print theirs, an
// integer and a real number through printf: the floor of a program that prints anything.
#include "qrt_device.h"

#ifdef QRT_FLOOR_PRINTS
#include <cstdio>
#endif

namespace {

// volatile: the address is read at run time, so neither compiler nor linker can drop it.
int32_t (*volatile g_libraryFunction)() = &fnQRT_GetNumDevices;

}  // namespace

int main() {
#ifdef QRT_FLOOR_PRINTS
    std::printf("Phase Shift = %d degrees every %f seconds\n", 45, 0.5);
#endif
    return g_libraryFunction != nullptr ? 0 : 1;
}
