// The 64-bit option rules over any argument vector.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzParser(ParseCommandLine, data, size);
}
