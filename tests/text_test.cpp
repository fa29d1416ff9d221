// The one cp1251 converter, against the system's own where there is one.
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <iconv.h>
#endif

#include "text/cp1251.h"
#include "text/cp1251_literal.h"

using namespace vmtr;

namespace {

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

}  // namespace

TEST(Text, EveryByteSurvivesTheRoundTrip) {
    const std::string bytes = AllBytes();
    EXPECT_EQ(Cp1251FromUtf8(Utf8FromCp1251(bytes)), bytes);
    EXPECT_EQ(Cp1251FromUtf16(Utf16FromCp1251(bytes)), bytes);
    EXPECT_EQ(Utf8FromCp1251("\xC0\xFF\xA8\xB8\xB9"), "АяЁё№");
    EXPECT_EQ(Utf16FromCp1251("\x98"), u"\u0098");  // unassigned in cp1251, kept as Windows keeps it
}

#ifndef _WIN32
// The table is the system's CP1251 but for 0x98, which iconv refuses.
TEST(Text, AgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue;
        char in = static_cast<char>(b), out[8];
        char *src = &in, *dst = out;
        size_t srcLeft = 1, dstLeft = sizeof out;
        ASSERT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1)) << b;
        EXPECT_EQ(Utf8FromCp1251(std::string(1, in)), std::string(out, dst)) << b;
    }
    iconv_close(cd);
}
#endif

TEST(Text, CharactersThatCp1251LacksAreFoundOrReplaced) {
    EXPECT_EQ(Cp1251FromUtf8("aé€😀b"), "a?\x88?b");
    EXPECT_EQ(Cp1251FromUtf16(u"aé€😀b"), "a?\x88?b");  // a surrogate pair is one character
    std::optional<Unmapped> unmapped;
    EXPECT_EQ(Cp1251FromUtf8Strict("Кварц", unmapped), "\xCA\xE2\xE0\xF0\xF6");
    EXPECT_FALSE(unmapped);
    EXPECT_EQ(Cp1251FromUtf8Strict("ИК é", unmapped), "\xC8\xCA ");
    ASSERT_TRUE(unmapped);
    EXPECT_EQ(unmapped->offset, 5u);
    EXPECT_EQ(unmapped->character, U'é');
    EXPECT_EQ(unmapped->utf8, "é");
}

TEST(Text, TellsWellFormedUtf8) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},           {"ascii", true},    {"Кварц ё 😀", true},
        {"\xC0\xAF", false},  // overlong
        {"\xED\xA0\x80", false},  // a surrogate
        {"\xD0", false},      // cut short
        {"\xCA\xE2\xE0", false},  // cp1251 Ква
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("Папка/файл 😀.cfg")), "Папка/файл 😀.cfg");
    EXPECT_EQ(Utf16FromUtf8("a\xC0z"), u"a\uFFFDz");
}

TEST(Text, MessagesShowNulAndCp1251AsText) {
    EXPECT_EQ(MessageText(std::string("\xC8\xCA\0x", 4)), "ИК\\0x");
}

// Text from outside (a USB device's strings) never reaches a terminal as
// control characters: those and bytes that are no UTF-8 show as \x escapes.
TEST(Text, PrintableEscapesControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"FT232R USB UART", "FT232R USB UART"},
        {"Адаптер №1 😀", "Адаптер №1 😀"},
        {"\x1b[2J\x1b]0;owned\a", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"line\rover\nnext\ttab", "line\\x0dover\\x0anext\\x09tab"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"\xC2\x9B" "31m", "\\xc2\\x9b31m"},  // CSI as a C1 character
        {"\x9B" "31m\xFF", "\\x9b31m\\xff"},  // bytes that are no UTF-8
        {"C:\\path\\COM3", "C:\\path\\COM3"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(Printable(text), shown) << text;
}

// Texts written readably in the sources are the cp1251 bytes of the same
// letters.
TEST(Text, LiteralsAreConvertedAsTheProgramIsCompiled) {
    EXPECT_EQ("нет"_cp1251, "\xED\xE5\xF2");
    EXPECT_EQ("-10 дБ"_cp1251, "-10 \xE4\xC1");
    EXPECT_EQ("АЯаяЁё"_cp1251, "\xC0\xDF\xE0\xFF\xA8\xB8");
    EXPECT_EQ(""_cp1251, "");
    EXPECT_EQ(Utf8FromCp1251("Чувствительность"_cp1251), "Чувствительность");
}
