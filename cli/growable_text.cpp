/*
 * Grows a zero-terminated character buffer on the C heap, written once as templates for both
 * character widths. Both append paths get their room from ReserveIn, the one place that allocates,
 * then write the characters and put the terminator back. Capacity leaves the terminator out, so a
 * block holds capacity + 1 characters.
 */
#include <cstdint>
#include <cstdlib>

#include "cli.h"

namespace {

template <typename Char>
bool ReserveIn(GrowableText<Char>& text, size_t length) {
    // A null buffer allocates even for length 0, so success leaves a terminated string to read.
    if (text.chars != nullptr && length <= text.capacity) {
        return true;
    }
    // The terminator needs one more; a size the heap could never hold is refused, not wrapped.
    if (length >= SIZE_MAX / sizeof(Char)) {
        return false;
    }
    void* grown = std::realloc(text.chars, (length + 1) * sizeof(Char));
    // A failed realloc keeps the old block, so text stays intact and still owns it.
    if (grown == nullptr) {
        return false;
    }
    text.chars = static_cast<Char*>(grown);
    text.capacity = length;
    text.chars[text.length] = 0;
    return true;
}

template <typename Char>
bool AppendIn(GrowableText<Char>& text, Char c) {
    if (text.length == text.capacity) {
        // Doubling keeps appending linear for text of any length.
        const size_t wanted = text.capacity < 8 ? 8 : text.capacity * 2;
        // With 8 of 8 used this asks for 16, then settles for 9 if that fails.
        if (!ReserveIn(text, wanted) && !ReserveIn(text, text.length + 1)) {
            return false;
        }
    }
    text.chars[text.length] = c;
    ++text.length;
    text.chars[text.length] = 0;
    return true;
}

// chars must not point into text itself, as growing may move the block before the copy.
template <typename Char>
bool AppendCharsIn(GrowableText<Char>& text, const Char* chars) {
    size_t count = 0;
    while (chars[count] != 0) {
        ++count;
    }
    if (count > SIZE_MAX - text.length || !ReserveIn(text, text.length + count)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        text.chars[text.length + i] = chars[i];
    }
    text.length += count;
    text.chars[text.length] = 0;
    return true;
}

template <typename Char>
void ReleaseIn(GrowableText<Char>& text) {
    std::free(text.chars);
    text = GrowableText<Char>();
}

}  // namespace

bool ReserveText(WideText& text, size_t length) {
    return ReserveIn(text, length);
}

bool ReserveText(NarrowText& text, size_t length) {
    return ReserveIn(text, length);
}

bool AppendText(WideText& text, wchar_t c) {
    return AppendIn(text, c);
}

bool AppendText(NarrowText& text, char c) {
    return AppendIn(text, c);
}

bool AppendChars(WideText& text, const wchar_t* chars) {
    return AppendCharsIn(text, chars);
}

bool AppendChars(NarrowText& text, const char* chars) {
    return AppendCharsIn(text, chars);
}

void ReleaseText(WideText& text) {
    ReleaseIn(text);
}

void ReleaseText(NarrowText& text) {
    ReleaseIn(text);
}
