// The text both of the simulator's files are made of (sim_lines.cpp): numbers, quoting, messages,
// and the one line reader of the configuration and the state file.
#ifndef QRT_SIM_TEXT_H
#define QRT_SIM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kSimMaxLineLength = 1024;  // bytes of a line of either file, without the line end
constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state or configuration file is refused

// sim_lines.cpp: text helpers. A decimal integer: a '+' or a '-', then digits, nothing else.
struct SimNumberText {
    int64_t value;
    bool number;  // of that shape
    bool fits;    // in int64, and then it is value
};
SimNumberText SimReadDecimal(std::string_view text);
// Reads key's value, a decimal integer in lo..hi; false with *message saying why not.
bool SimReadKeyNumber(std::string_view key, std::string_view value, int64_t lo, int64_t hi,
                      int64_t* out, std::string* message);
std::string SimDecimal(int64_t value);
std::string SimSeconds(int ms);  // "3 s"
void SimAppendDecimal(std::string& out, int64_t value);
// The n bytes with '"', '\' and bytes outside 0x20..0x7e escaped as \", \\ and \xNN.
std::string SimEscape(const char* data, size_t n);
std::string SimQuoted(std::string_view s);       // escaped, in single quotes: a file's bytes
std::string SimQuotedStart(std::string_view s);  // its first 40 bytes, and "..." if longer
std::string SimAtLine(const std::string& name, long line_no, const std::string& message);
// A file's first line, after a byte-order mark and without its line end; *rest what follows it.
std::string_view SimFirstLine(std::string_view text, std::string_view* rest);
// "ZEK simulator: message" on stderr, one line whatever a path in it holds.
void SimComplain(const std::string& message);

// sim_lines.cpp: the reader of both files: "[word N]" headers, "key = value", '#' comments.
// Each part is a view of the text read.
struct SimLine {
    long line_no;
    bool section;            // "[word N]"; otherwise "key = value", or the bare word (no '=')
    bool has_equals;         // a key line has its '='
    int64_t number;          // the section's N
    std::string_view word;   // the section's word, the key, or the whole line without '='
    std::string_view value;  // the section's N, or the value up to a '#', without outer blanks
    std::string_view rest;   // a key line's whole text after '=', '#' included, without blanks
    std::string_view text;   // the line without outer blanks, for messages
};
// What a file's lines may be besides "key = value": "[word N]", N within -max-1..max.
struct SimShape {
    std::vector<std::string> words;
    int64_t max;
    std::string bare;  // the one line allowed without '=', "" for none
};
// Hands take each header, key line and bare word of the text, its first line numbered line_no;
// false with *error "name:line: message" when take (saying *message) or the reader refuses a
// line: one over kSimMaxLineLength bytes, or a header or a line without '=' off the shape. A
// line ends in LF or CR LF; a UTF-8 byte-order mark starting line 1 is skipped.
bool SimReadLines(const std::string& name, long line_no, const SimShape& shape,
                  std::string_view text,
                  const std::function<bool(const SimLine& line, std::string* message)>& take,
                  std::string* error);

#endif  // QRT_SIM_TEXT_H
