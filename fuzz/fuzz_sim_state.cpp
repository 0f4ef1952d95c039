// The simulator's state-file reader: any bytes are read or refused with a reason, and what
// it reads writes back to a text that reads the same again; read record by record, knowing
// nothing or every record by its text as written, the bytes read as they do whole.
#include <cstdlib>
#include <string>

#include "sim_device.h"
#include "sim_state_text.h"

namespace {

bool SameRead(const std::string& text, bool ok, const std::vector<SimRecord>& whole,
              const std::string& error, bool knowing) {
    const auto known = [&](int32_t serial, std::string_view bytes) -> const SimStored* {
        for (const SimRecord& r : whole) {
            std::string written;
            SimAppendRecord(written, r);
            if (knowing && r.serial == serial && written == bytes) {
                return &r.stored;
            }
        }
        return nullptr;
    };
    std::vector<SimRecord> records;
    std::vector<std::string_view> texts;
    std::string why;
    const bool read =
        SimParseStateKnowing(text, "fuzz.state", nullptr, known, &records, &texts, &why);
    return read == ok && why == error && texts.size() == records.size() &&
           (!ok || SimFormatState(records) == SimFormatState(whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<SimRecord> records;
    std::string error;
    bool ok = SimParseState(text, "fuzz.state", nullptr, &records, &error);
    if (ok != error.empty() || !SameRead(text, ok, records, error, false) ||
        !SameRead(text, ok, records, error, true)) {
        std::abort();
    }
    if (!ok) {
        return 0;
    }
    std::string written = SimFormatState(records);
    std::vector<SimRecord> again;
    if (!SimParseState(written, "fuzz.state", nullptr, &again, &error) ||
        SimFormatState(again) != written) {
        std::abort();
    }
    return 0;
}
