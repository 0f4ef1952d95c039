// The simulator's line reader and configuration reader: any text gives devices or one error,
// never both, and the reader hands on only lines of the shape it was given, in order.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device.h"
#include "sim_text.h"

namespace {

// A shape with both kinds of lines the readers know: sections of two words and a bare word.
const SimShape kFuzzShape = {{"device", "flash"}, INT32_MAX, "end"};

// Reads the text with that shape; aborts on a line out of order or of another shape.
void ReadLines(const std::string& text) {
    std::string error;
    long last = 0;
    const bool ok = SimReadLines(
        "fuzz", 1, kFuzzShape, text,
        [&](const SimLine& line, std::string*) {
            const bool known = !line.section || line.word == "device" || line.word == "flash";
            const bool bare = line.section || line.has_equals || line.word == "end";
            if (line.line_no <= last || !known || !bare) {
                std::abort();
            }
            last = line.line_no;
            return true;
        },
        &error);
    if (ok != error.empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ReadLines(text);
    SimConfig config;
    std::string error;
    bool ok = SimParseConfigText(text, "fuzz.cfg", &config, &error);
    if (ok != error.empty()) {
        std::abort();
    }
    if (!ok && !config.devices.empty()) {
        std::abort();
    }
    if (config.devices.size() > static_cast<size_t>(kSimMaxDevices)) {
        std::abort();
    }
    for (const SimDevice& device : config.devices) {
        if (std::string(device.model).size() > static_cast<size_t>(kSimModelMax)) {
            std::abort();
        }
    }
    return 0;
}
