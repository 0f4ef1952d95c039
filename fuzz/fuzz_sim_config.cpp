// The simulator's line reader and configuration reader: any text gives devices or one error,
// never both, and the lines read do not depend on how the text arrives in chunks.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"

namespace {

// Every line the reader hands on, as one text, and its error; fed in chunks of chunk bytes.
std::string ReadLines(const std::string& text, size_t chunk) {
    std::string seen;
    std::string error;
    size_t given = 0;
    const bool ok = SimReadLines(
        "fuzz", 1,
        [&](std::string_view* next) {
            *next = std::string_view(text).substr(given, chunk);
            given += next->size();
            return true;
        },
        [&](const SimLine& line, std::string*) {
            seen += std::to_string(line.line_no) + (line.section ? "[" : "=") + line.word + '\0' +
                    line.value + '\0' + line.rest + '\0' + line.text + '\n';
            return true;
        },
        &error);
    if (ok != error.empty()) {
        std::abort();
    }
    return seen + error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string whole = ReadLines(text, text.size() + 1);
    if (ReadLines(text, 1) != whole || ReadLines(text, 7) != whole) {
        std::abort();
    }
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
