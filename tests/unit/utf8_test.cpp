#include <gtest/gtest.h>

#include "cli.h"

namespace {

TEST(DecodeUtf8, DecodesValidSequencesAndReplacesEachBadByte) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"-p", L"-p"},
        {"", L""},
        {"\xC3\xA9", L"\u00E9"},
        {"\xC4\xB0", L"\u0130"},
        {"\xE2\x84\xAA", L"\u212A"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xFF-", L"\uFFFD-"},
        // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are no UTF-8.
        {"\xC0\x80", L"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A sequence cut short by the end of the argument or by another character.
        {"\xE2\x84", L"\uFFFD\uFFFD"},
        {"\xE2x", L"\uFFFDx"},
        {"\x80\xBF", L"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DecodeUtf8(c.bytes), c.expected);
    }
}

}  // namespace
