// The legacy option rules over any argument vector.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzParser(ParseLegacyCommandLine, data, size);
}
