// The text both of the simulator's files are made of (sim_lines.cpp): numbers, quoting, messages,
// and the one line reader of the configuration and the state file.
#ifndef QRT_SIM_TEXT_H
#define QRT_SIM_TEXT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

constexpr int kSimMaxLineLength = 1024;  // bytes of a line of either file, without the line end
constexpr size_t kSimStateMaxBytes = 16u << 20;  // a bigger state or configuration file is refused

// sim_lines.cpp: text helpers.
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
    bool section;     // "[word N]"; otherwise "key = value", or the bare word (no '=')
    bool has_equals;  // a key line has its '='
    bool decimal;     // value is a decimal in int64 (a header's: in range), which number holds;
    int64_t number;   // a line as written leaves a '+' or 19 digits to SimReadKeyNumber
    std::string_view word;   // the section's word, the key, or the whole line without '='
    std::string_view value;  // the section's N, or the value up to a '#', without outer blanks
    std::string_view rest;   // a key line's whole text after '=', '#' included, without blanks
    size_t key;              // a key line's word by its number in the shape's keys; their count
                             // for none
};
// What a file's lines may be besides "key = value": "[word N]", N within -max-1..max.
struct SimShape {
    std::vector<std::string> words;
    int64_t max;
    std::string bare;  // the one line allowed without '=', "" for none
    // The keys the reader numbers (words without blanks, '=', '#' or a leading '['), in the
    // order a written file has them: after a header it looks for the first as written, after
    // each key the next, and splits a line byte by byte only when it is not that key.
    std::vector<std::string_view> keys = {};
};
// What a line is to the reader: one to hand on; blank or a comment; refused.
enum class SimSplit { kLine, kNone, kRefused };
// Splits the line at text's byte *at into *line (numbered line_no) and sets *at to where the
// next one starts; kRefused with *message for a line over kSimMaxLineLength bytes, or a header
// or a line without '=' off the shape. A line ends in LF or CR LF.
SimSplit SimSplitAny(const SimShape& shape, std::string_view text, size_t* at, long line_no,
                     SimLine* line, std::string* message);
std::string_view SimWithoutMark(std::string_view text);  // after a UTF-8 byte-order mark

template <typename Word>  // the bytes at p, read as one Word
Word SimLoad(const char* p) {
    Word w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n bytes at a and b are the same, a word at a time and the last word overlapping
// the one before it: a key is a few bytes, too few for a call to memcmp to pay.
inline bool SimSameBytes(const char* a, const char* b, size_t n) {
    if (n < 4) {
        return std::equal(a, a + n, b);
    }
    if (n < 8) {
        using Half = uint32_t;
        return SimLoad<Half>(a) == SimLoad<Half>(b) &&
               SimLoad<Half>(a + n - 4) == SimLoad<Half>(b + n - 4);
    }
    for (size_t i = 0; i + 8 < n; i += 8) {
        if (SimLoad<uint64_t>(a + i) != SimLoad<uint64_t>(b + i)) {
            return false;
        }
    }
    return SimLoad<uint64_t>(a + n - 8) == SimLoad<uint64_t>(b + n - 8);
}

// The line at text's byte at, when it is the key as a written file lays it out: "key = value"
// with a value of bytes above '#' (digits, letters, '-'), or "key =", then LF. Fills in the parts
// of such a line, as SimSplitAny would, reading the value as a number of at most 18 digits after
// an optional '-' as it finds the value's end; returns where the next line starts, 0 for any
// other line, which SimSplitAny reads instead. The text ends in LF, so that each look stops at
// a line's end at the latest.
inline size_t SimSplitAsWritten(std::string_view text, size_t at, std::string_view key,
                                SimLine* line) {
    const char* const begin = text.data() + at;
    const size_t k = key.size();
    if (text.size() - at < k + 2 || !SimSameBytes(begin + k, " =", 2) ||
        !SimSameBytes(begin, key.data(), k)) {
        return 0;
    }
    const char* value = begin + k + 2;
    const bool blank = *value == ' ';
    value += blank ? 1 : 0;
    const char* const digits = value + (*value == '-' ? 1 : 0);
    uint64_t magnitude = 0;
    const char* digits_end = digits;
    unsigned digit = static_cast<unsigned char>(*digits_end) - unsigned{'0'};
    while (digit <= 9) {
        magnitude = magnitude * 10 + digit;
        ++digits_end;
        digit = static_cast<unsigned char>(*digits_end) - unsigned{'0'};
    }
    const char* stop = digits_end;
    while (static_cast<unsigned char>(*stop) > '#') {
        ++stop;
    }
    // After the blank, another, a '#' or the line's end; or a comment or CR after the value.
    if ((blank && stop == value) || *stop != '\n' || stop - begin > kSimMaxLineLength) {
        return 0;
    }
    line->section = false;
    line->has_equals = true;
    line->decimal = digits_end == stop && static_cast<size_t>(stop - digits) - 1 < 18;
    line->number = static_cast<int64_t>(digits != value ? 0 - magnitude : magnitude);
    line->word = std::string_view(begin, k);
    line->value = std::string_view(value, static_cast<size_t>(stop - value));
    line->rest = line->value;
    return static_cast<size_t>(stop - text.data()) + 1;
}

// Hands take(line, &message) each header, key line and bare word of the text, its first line
// numbered line_no; false with *error "name:line: message" when take (saying *message) or the
// splitter refuses a line. A UTF-8 byte-order mark starting line 1 is skipped. A template, so
// that each file's take is compiled into the loop over its lines.
template <typename Take>
bool SimReadLines(const std::string& name, long line_no, const SimShape& shape,
                  std::string_view text, Take take, std::string* error) {
    text = line_no == 1 ? SimWithoutMark(text) : text;
    std::string message;
    // Held here, as take may write anywhere for all the compiler knows.
    const std::string_view* const keys = shape.keys.data();
    // As a written file, the text ends in LF: no key is looked for as written otherwise.
    const size_t key_count = !text.empty() && text.back() == '\n' ? shape.keys.size() : 0;
    size_t expected = 0;  // the number of the key a written file has next
    SimLine line;         // each line sets every part that take reads
    for (size_t at = 0; at < text.size(); ++line_no) {
        size_t next = 0;
        if (expected < key_count) {
            next = SimSplitAsWritten(text, at, keys[expected], &line);
        }
        SimSplit split = SimSplit::kLine;
        if (next != 0) {
            at = next;
            line.line_no = line_no;
            line.key = expected;
            expected += 1;
        } else if (text[at] == '\n') {
            at += 1;  // an empty line, as a written file has before each section
            continue;
        } else {
            split = SimSplitAny(shape, text, &at, line_no, &line, &message);
            if (split == SimSplit::kLine && line.section) {
                expected = 0;
            } else if (split == SimSplit::kLine && line.key < key_count) {
                expected = line.key + 1;
            }
        }
        if (split == SimSplit::kNone) {
            continue;
        }
        bool taken = split == SimSplit::kLine;
        if (taken) {
            taken = take(line, &message);
        }
        if (!taken) {
            *error = SimAtLine(name, line_no, message);
            return false;
        }
    }
    return true;
}

#endif  // QRT_SIM_TEXT_H
