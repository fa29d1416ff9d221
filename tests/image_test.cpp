/*
 * Checks the text helpers and the device image that the rest of the program builds on. The hex
 * cases pin down how a byte becomes two digits and how loose text is read back. The token cases go
 * through TokenOf, which seeds the outputs of GetToken so that a test can tell a written value
 * from an untouched one. The image cases move one cursor through the bytes and past both ends.
 */
#include <gtest/gtest.h>

#include "image/image.h"
#include "test_text.h"

using namespace vmtr;

TEST(Hex, ByteToHexIsTwoUpperCaseDigits) {
    EXPECT_EQ(ByteToHex(0x00), "00");
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0xA0), "A0");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    // The round trip covers all 256 values, so the two functions must stay exact inverses on
    // two-digit text.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(HexToByte(ByteToHex(static_cast<uint8_t>(b))), b);
}

TEST(Hex, HexToByteReadsTheLastTwoCharacters) {
    struct Case {
        std::string text;
        int expected;
    };
    // A character that is no hex digit counts as a zero digit in its own place: "G1" gives 01 and
    // "1G" gives 10. A Cyrillic letter that looks like a hex digit is no digit either.
    const Case cases[] = {
        {"a", 0x0A},  {"ab", 0xAB},   {"123", 0x23},    {"0x1F", 0x1F},      {"G1", 0x01},
        {"1G", 0x10}, {"zz", 0x00},   {"", 0x00},       {Cp("АВ"), 0x00},    {Cp("1С"), 0x10},
        {"fF", 0xFF}, {"-.", 0x00},   {Cp("Е5"), 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToByte(c.text), c.expected);
    }
}

namespace {
struct Token {
    bool found;
    std::string text;
    bool inside;
};
// Token `n` of `line`, with the inside flag starting at `flagBefore` so that
// an untouched flag shows.
Token TokenOf(const std::string& line, int n, bool flagBefore = false) {
    // "junk" makes a failed search visible: GetToken must empty the text even when it finds
    // nothing, while the flag keeps its old value.
    Token t{false, "junk", flagBefore};
    t.found = GetToken(line, n, t.text, t.inside);
    return t;
}
}  // namespace

TEST(GetToken, SplitsAtSeparatorsAndNumbersTokensFromZero) {
    EXPECT_EQ(TokenOf("83 71 A0", 2).text, "A0");
    EXPECT_TRUE(TokenOf("83 71 A0", 2).found);
    Token beyond = TokenOf("83 71 A0", 3, true);
    EXPECT_FALSE(beyond.found);
    EXPECT_EQ(beyond.text, "");
    EXPECT_TRUE(beyond.inside);  // left as it was
    beyond = TokenOf("83 71 A0", 3, false);
    EXPECT_FALSE(beyond.inside);

    for (const char* sep : {" ", "\t", "/", "|", ",", ";", ":", "=", "_", "+", "\"", "(", "\x01", "\xA8", "\xB8", "\x98"}) {
        // The separator is traced as a number because some are unprintable; going through unsigned
        // char keeps bytes above 7F from showing as negative.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(sep[0])));
        // The minus and the point in "y-2.3" must not split, or signed and decimal values would
        // fall apart.
        std::string line = std::string("x1") + sep + "y-2.3";
        EXPECT_EQ(TokenOf(line, 0).text, "x1");
        EXPECT_EQ(TokenOf(line, 1).text, "y-2.3");
        EXPECT_FALSE(TokenOf(line, 2).found);
    }
    // Ё and ё split a word; the other Cyrillic letters belong to it.
    EXPECT_EQ(TokenOf(Cp("ещЁм"), 0).text, Cp("ещ"));
    EXPECT_EQ(TokenOf(Cp("ещЁм"), 1).text, Cp("м"));
    EXPECT_EQ(TokenOf(Cp("ёлка"), 0).text, Cp("лка"));
    EXPECT_EQ(TokenOf(Cp("АЯаяЮ"), 0).text, Cp("АЯаяЮ"));
}

TEST(GetToken, AngleBracketsSwitchTheInsideStateWithoutSplitting) {
    Token t = TokenOf("12<34>56", 0);
    EXPECT_EQ(t.text, "123456");
    EXPECT_FALSE(t.inside);
    EXPECT_FALSE(TokenOf("12<34>56", 1).found);
    t = TokenOf("ab<12", 0);
    EXPECT_EQ(t.text, "ab12");
    EXPECT_TRUE(t.inside);
    // A plain switch: a second '<' changes nothing, a lone '>' clears it.
    EXPECT_FALSE(TokenOf("<< a > b", 1).inside);
    EXPECT_TRUE(TokenOf("<< a > b <c", 2).inside);
    EXPECT_FALSE(TokenOf("> a", 0).inside);
}

TEST(GetToken, ReadsHeaderLinesAsTheFileWriterWritesThem) {
    const std::string quartz = Cp("/Кварц < 16.384 | 12.288 | >");
    // The flag starts true and must come back false, so a found token sets it even when no bracket
    // precedes it.
    Token t = TokenOf(quartz, 0, true);
    EXPECT_EQ(t.text, Cp("Кварц"));
    EXPECT_FALSE(t.inside);
    EXPECT_EQ(TokenOf(quartz, 1).text, "16.384");
    EXPECT_TRUE(TokenOf(quartz, 1).inside);
    EXPECT_EQ(TokenOf(quartz, 2).text, "12.288");
    EXPECT_TRUE(TokenOf(quartz, 2).inside);
    EXPECT_FALSE(TokenOf(quartz, 3).found);

    const std::string atten = Cp("/Чувствительность < -10 дБ | -43 дБ | >");
    const char* expected[] = {"-10", "дБ", "-43", "дБ"};
    // Token 0 is the setting's name, so the values start at 1; the space makes "-10" and its unit
    // separate tokens.
    for (int n = 1; n <= 4; ++n) {
        t = TokenOf(atten, n);
        EXPECT_EQ(t.text, Cp(expected[n - 1]));
        EXPECT_TRUE(t.inside);
    }
}

TEST(GetToken, FindsNothingInEmptyOrSeparatorLines) {
    for (const char* line : {"", "   ", " ,;|/ ", "<>", "\t\r"})
        for (int n = 0; n < 3; ++n) EXPECT_FALSE(TokenOf(line, n).found) << '"' << line << '"';
}

TEST(GetToken, ReachesTheLastOfManyTokens) {
    std::string line;
    for (int i = 0; i < 128; ++i) line += (i ? " " : "") + ByteToHex(static_cast<uint8_t>(i));
    // 128 pairs of digits and 127 spaces: 256 + 127 = 383.
    ASSERT_EQ(line.size(), 383u);
    EXPECT_EQ(TokenOf(line, 127).text, "7F");
    EXPECT_FALSE(TokenOf(line, 128).found);
}

TEST(Image, EraseFillsWithFFAndKeepsTheCursor) {
    DeviceImage image;
    EXPECT_EQ(image.pos, 0);
    for (uint8_t b : image.bytes) EXPECT_EQ(b, 0x00);
    image.pos = 37;
    image.Erase();
    EXPECT_EQ(image.pos, 37);
    for (uint8_t b : image.bytes) EXPECT_EQ(b, 0xFF);
}

TEST(Image, PutAndNextMoveTheCursorAndStayInside) {
    DeviceImage image;
    // Two bytes remain from 510, so the cursor may rest at 512, one past the end, but no access is
    // allowed there.
    image.pos = 510;
    image.Put(0x12);
    image.Put(0x34);
    EXPECT_EQ(image.pos, 512);
    EXPECT_THROW(image.Put(0x56), std::out_of_range);
    image.pos = 510;
    EXPECT_EQ(image.Next(), 0x12);
    EXPECT_EQ(image.Next(), 0x34);
    EXPECT_THROW(image.Next(), std::out_of_range);
    image.pos = -1;
    EXPECT_THROW(image.Next(), std::out_of_range);
}
