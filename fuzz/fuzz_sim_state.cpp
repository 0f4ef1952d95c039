// The simulator's state-file reader: any bytes are read or refused with a reason, and what
// it reads writes back to a text that reads the same again.
#include <cstdlib>
#include <string>

#include "sim_device.h"
#include "sim_state_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<SimRecord> records;
    std::string error;
    bool ok = SimParseState(text, "fuzz.state", {}, &records, &error);
    if (ok != error.empty()) {
        std::abort();
    }
    if (!ok) {
        return 0;
    }
    std::string written = SimFormatState(records);
    std::vector<SimRecord> again;
    if (!SimParseState(written, "fuzz.state", {}, &again, &error) ||
        SimFormatState(again) != written) {
        std::abort();
    }
    return 0;
}
