#include <gtest/gtest.h>

#include "cli.h"
#include "test_support.h"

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
        EXPECT_EQ(Decoded(c.bytes), c.expected);
    }
}

}  // namespace

namespace {

TEST(GrowableText, GrowsAsItIsAppendedToAndStaysTerminated) {
    NarrowText text;
    EXPECT_EQ(text.chars, nullptr);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(AppendText(text, c));
        expected += c;
        ASSERT_LE(text.length, text.capacity);
        ASSERT_EQ(text.chars[text.length], '\0');
    }
    EXPECT_EQ(std::string(text.chars), expected);
    ASSERT_TRUE(AppendChars(text, "-tail"));
    EXPECT_EQ(std::string(text.chars), expected + "-tail");
    ReleaseText(text);
    EXPECT_EQ(text.chars, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(text.capacity, 0u);
}

TEST(GrowableText, AnEmptyCopyIsAnEmptyStringAndAnImpossibleSizeIsRefused) {
    WideText text;
    ASSERT_TRUE(AppendChars(text, L""));
    ASSERT_NE(text.chars, nullptr);
    EXPECT_EQ(text.chars[0], L'\0');
    ASSERT_TRUE(AppendChars(text, L"-P"));
    // A reservation the heap could never hold fails and leaves the text as it was.
    EXPECT_FALSE(ReserveText(text, SIZE_MAX / sizeof(wchar_t)));
    EXPECT_EQ(std::wstring(text.chars), L"-P");
    LowerAscii(text.chars);
    EXPECT_EQ(std::wstring(text.chars), L"-p");
    ReleaseText(text);
}

}  // namespace
