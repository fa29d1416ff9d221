/*
 * Checks the conversion between a parameter table and the 512-byte device image in both
 * directions, ParamsToImage and ImageToParams. The layout they pin down is two flag bytes at 0 and
 * 1, four 12-byte kit blocks from offset 16, and extra records from 64 to the end, with FF where
 * nothing is stored. The decoder relies less on fixed places: from offset 16 it walks from record
 * to record until one starts with FF or the image ends. Tables are often filled with stale values
 * before decoding, to show what is overwritten and what is kept.
 */
#include <gtest/gtest.h>

#include <random>

#include "image/image.h"
#include "test_text.h"

using namespace vmtr;

namespace {

// Copies count bytes starting at from; the caller keeps from + count within the 512 bytes, as
// nothing here checks it.
std::vector<uint8_t> Bytes(const T_Data& image, int from, int count) {
    return {image.Buf.begin() + from, image.Buf.begin() + from + count};
}

T_Data Encoded(const ParamTable& params) {
    T_Data image;
    ParamsToImage(params, image);
    return image;
}

// The image the start-up table gives.
std::array<uint8_t, ImageSize> DefaultImage() {
    std::array<uint8_t, ImageSize> buf;
    buf.fill(0xFF);
    for (int group = 0; group < 4; ++group) {
        // The blocks stand at 16, 28, 40 and 52. Each has three header bytes, the third telling
        // the group (A0, A8, B0, B8), then eight channel codes; the twelfth byte keeps the FF of
        // the fill.
        int at = 16 + 12 * group;
        buf[at] = 0x83;
        buf[at + 1] = 0x71;
        buf[at + 2] = static_cast<uint8_t>(0xA0 + 8 * group);
        for (int k = 0; k < 8; ++k) buf[at + 3 + k] = 0x00;
    }
    return buf;
}

ParamTable WithExtra(std::vector<std::string> lines) {
    ParamTable t = StartParams();
    for (auto& line : lines) t[P_Extra].Values.Add(line);
    return t;
}

std::vector<std::string> ExtraOf(const ParamTable& t) { return t[P_Extra].Values.Items(); }

}  // namespace

TEST(Encoder, StartTableGivesTheDefaultImage) {
    T_Data image;
    // Old bytes and an advanced Pos show that the encoder overwrites the whole image and starts
    // from its own position, so that a reused T_Data gives the same result as a new one.
    image.Buf.fill(0x5A);
    image.Pos = 300;
    ParamsToImage(StartParams(), image);
    EXPECT_EQ(image.Buf, DefaultImage());
}

TEST(Encoder, EachStreamParameterOwnsItsFlagBit) {
    // The cleared field is the bit that choice 1 turns off; choice 0 leaves it set, as in an
    // erased FF byte.
    struct Case {
        int position;
        int byte;
        uint8_t cleared;
    };
    const Case cases[] = {{P_Signal, 0, 0x01}, {P_Loop, 0, 0x02},  {P_Quartz, 1, 0x01},
                          {P_Code, 1, 0x02},   {P_Atten, 1, 0x04}, {P_Sync, 1, 0x10}};
    ParamTable all = StartParams();
    for (const Case& c : cases) {
        ParamTable t = StartParams();
        t[c.position].Values.Put(0, t[c.position].Choices.Get(1));
        all[c.position].Values.Put(0, all[c.position].Choices.Get(1));
        T_Data image = Encoded(t);
        EXPECT_EQ(image.Buf[c.byte], 0xFF & ~c.cleared) << c.position;
        // As byte is 0 or 1, 1 - byte is the other flag byte, which must stay untouched.
        EXPECT_EQ(image.Buf[1 - c.byte], 0xFF) << c.position;
    }
    T_Data image = Encoded(all);
    // Together the bits 01 and 02 leave FC in byte 0, and 01, 02, 04 and 10 leave E8 in byte 1, so
    // setting one parameter does not undo another.
    EXPECT_EQ(image.Buf[0], 0xFC);
    EXPECT_EQ(image.Buf[1], 0xE8);

    // Letter case does not matter (a text that is no choice is refused:
    // RefusesValuesThatAreNoneOfTheirChoices).
    ParamTable t = StartParams();
    t[P_Code].Values.Put(0, "ami");
    t[P_Sync].Values.Put(0, Cp("ВИДУЩИЙ"));
    image = Encoded(t);
    EXPECT_EQ(image.Buf[0], 0xFF);
    EXPECT_EQ(image.Buf[1], 0xFF & ~0x02 & ~0x10);
}

TEST(Encoder, KitCodesFillTheFourBlocks) {
    ParamTable t = StartParams();
    // In the order of the choices: Нет, ИК, ВК, ДКИ.
    const uint8_t codes[] = {0x00, 0x01, 0x04, 0x10};
    // The factor 7 mixes the order: channels 0 to 3 get choices 0, 3, 2, 1, that is codes 00, 10,
    // 04, 01, and so on. Swapped or shifted channels would therefore show.
    for (int ch = 0; ch < 32; ++ch) t[P_Kits].Values.Put(ch, t[P_Kits].Choices.Get((ch * 7) % 4));
    T_Data image = Encoded(t);
    for (int group = 0; group < 4; ++group) {
        int at = 16 + 12 * group;
        std::vector<uint8_t> expected = {0x83, 0x71, static_cast<uint8_t>(0xA0 + 8 * group)};
        for (int k = 0; k < 8; ++k) expected.push_back(codes[((group * 8 + k) * 7) % 4]);
        expected.push_back(0xFF);
        EXPECT_EQ(Bytes(image, at, 12), expected) << group;
    }
    // Channel 5 already had this choice (35 % 4 = 3), so the point is that the lower-case text is
    // accepted and gives the same code.
    t[P_Kits].Values.Put(5, Cp("дки"));
    EXPECT_EQ(Encoded(t).Buf[16 + 3 + 5], 0x10);
}

TEST(Encoder, ExtraLinesBecomeBytesFromOffset64) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<uint8_t> bytes;
    };
    // Spaces, commas, semicolons and angle brackets all separate numbers or are passed over. A
    // number too long for a byte keeps its last two digits, ABC giving BC; a word without hex
    // digits still counts as a byte, 00; blank lines add nothing.
    const Case cases[] = {
        {{"1 2 3"}, {0x01, 0x02, 0x03}},
        {{"1,2;3"}, {0x01, 0x02, 0x03}},
        {{"01 02", "03"}, {0x01, 0x02, 0x03}},
        {{"ABC"}, {0xBC}},
        {{"0x41"}, {0x41}},
        {{Cp("ИК ВК")}, {0x00, 0x00}},
        {{"<83> <71 A0>"}, {0x83, 0x71, 0xA0}},
        {{"", "   ", "ff"}, {0xFF}},
    };
    for (const Case& c : cases) {
        T_Data image = Encoded(WithExtra(c.lines));
        EXPECT_EQ(Bytes(image, 64, static_cast<int>(c.bytes.size())), c.bytes);
        for (size_t at = 64 + c.bytes.size(); at < 512; ++at) ASSERT_EQ(image.Buf[at], 0xFF);
    }
}

TEST(Encoder, ExtraLinesAreReadToTheir255thCharacter) {
    std::string line(251, ' ');
    line += "12 34";  // "12" ends at character 253, "3" stands at 255, "4" beyond
    T_Data image = Encoded(WithExtra({line}));
    // The cut number counts as 03 and not 34, and the FF after it shows that the digit beyond the
    // limit does not become a byte of its own.
    EXPECT_EQ(Bytes(image, 64, 3), (std::vector<uint8_t>{0x12, 0x03, 0xFF}));
}

TEST(Encoder, FillsTheImageExactlyAndRefusesMore) {
    std::string line;
    // 64 numbers take 192 characters, well under the 255 that are read of a line, so all of them
    // count.
    for (int i = 0; i < 64; ++i) line += "11 ";
    std::vector<std::string> lines(7, line);  // 7 × 64 = 448 bytes
    T_Data image = Encoded(WithExtra(lines));
    for (int at = 64; at < 512; ++at) ASSERT_EQ(image.Buf[at], 0x11);

    lines.push_back("22");
    T_Data untouched;
    untouched.Buf.fill(0x33);
    try {
        ParamsToImage(WithExtra(lines), untouched);
        FAIL() << "no error";
    } catch (const EEncodeError& e) {
        EXPECT_STREQ(e.what(), "Extra records take 449 bytes; the image holds at most 448");
    }
    // The caller's image must be unchanged after the error, so the encoder may not hand over a
    // partly filled one.
    for (uint8_t b : untouched.Buf) ASSERT_EQ(b, 0x33);
}

// Nothing that is none of its choices reaches the device, whoever asks.
TEST(Encoder, RefusesValuesThatAreNoneOfTheirChoices) {
    // For kits the position is the channel, and the message gives it in hex. Table values are
    // Windows-1251 while messages are UTF-8, hence Cp around the Russian value but not around the
    // message. The last value differs in one letter from the choice text видущий, and near matches
    // are not accepted.
    const struct {
        int param, position;
        std::string value;
        std::string message;
    } cases[] = {
        {P_Kits, 0x1D, "XX", "Value \"XX\" of Комплекты 0x1D is none of its choices"},
        {P_Code, 0, "HDB-3", "Value \"HDB-3\" of Кодировка is none of its choices"},
        {P_Sync, 0, Cp("ведущий"), "Value \"ведущий\" of Синхронизация is none of its choices"},
    };
    for (const auto& c : cases) {
        ParamTable t = StartParams();
        t[c.param].Values.Put(c.position, c.value);
        T_Data image;
        try {
            ParamsToImage(t, image);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EEncodeError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Encoder, ShortListsRaiseTheListIndexError) {
    ParamTable t = StartParams();
    t[P_Atten].Values.Clear();
    T_Data image;
    // A missing value raises an error instead of being encoded as some default.
    EXPECT_THROW(ParamsToImage(t, image), EListError);
}

TEST(Decoder, AllFFSetsChoiceZeroAndKeepsKits) {
    ParamTable t = StartParams();
    for (int p : StreamParams) t[p].Values.Put(0, "stale");
    t[P_Kits].Values.Put(3, "stale");
    t[P_Extra].Values.Add("old");
    T_Data image;
    // FF at offset 16 ends the record walk at once, so no kit block is found and the channels keep
    // their old texts. The flags are read regardless, and the list of extra records is emptied
    // before new ones are added.
    image.Buf.fill(0xFF);
    ImageToParams(image, t);
    for (int p : StreamParams) EXPECT_EQ(t[p].Values.Get(0), t[p].Choices.Get(0));
    EXPECT_EQ(t[P_Kits].Values.Get(3), "stale");
    EXPECT_EQ(t[P_Extra].Values.Count(), 0);
    EXPECT_EQ(t[P_Version].Values.Get(0), "1.0");
}

TEST(Decoder, AllZeroSetsChoiceOneAndYields124Records) {
    ParamTable t = StartParams();
    T_Data image;  // zeros
    ImageToParams(image, t);
    for (int p : StreamParams) EXPECT_EQ(t[p].Values.Get(0), t[p].Choices.Get(1));
    EXPECT_EQ(t[P_Sync].Values.Get(0), Cp("видущий"));
    EXPECT_EQ(t[P_Kits].Values, StartParams()[P_Kits].Values);
    // Zero as second byte means 4-byte records, and the walk starts at 16, where the kit blocks
    // would be: (512 - 16) / 4 = 124. Without the 83 71 header, none of them touches a channel.
    ASSERT_EQ(t[P_Extra].Values.Count(), 124);
    for (const std::string& e : ExtraOf(t)) ASSERT_EQ(e, "00 00 00 00 ");
}

TEST(Decoder, DefaultImageGivesTheStartTableWithChoiceTexts) {
    ParamTable t = StartParams();
    t[P_Kits].Values.Put(9, "stale");
    T_Data image;
    image.Buf = DefaultImage();
    ImageToParams(image, t);
    ParamTable expected = StartParams();
    // Decoding writes the text of choice 0 exactly as the choice list spells it; for the other
    // stream parameters the start table already holds that text.
    expected[P_Sync].Values.Put(0, Cp("ведомый"));
    EXPECT_EQ(t, expected);
}

TEST(Decoder, RegroupsExtraBytesByTheRecordRule) {
    struct Case {
        std::vector<std::string> typed;
        std::vector<std::string> back;
    };
    // A record has 4 bytes plus the upper half of its second byte: 20 asks for 6, so "01 20 03"
    // takes in three FF of the unused space, and 10 asks for 5. Line breaks are not stored, so
    // split lines come back joined. 83 71 C0 names none of the four groups and stays an ordinary
    // record of 4 + 7 = 11 bytes. A record starting with FF ends the list, so what follows it is
    // dropped.
    const Case cases[] = {
        {{"1 2 3 4"}, {"01 02 03 04 "}},
        {{"01 20 03"}, {"01 20 03 FF FF FF "}},
        {{"01", "00 02 03"}, {"01 00 02 03 "}},
        {{"01 00 02 03", "04 10 05 06 07"}, {"01 00 02 03 ", "04 10 05 06 07 "}},
        {{"83 71 C0 1 2 3 4 5 6 7 8"}, {"83 71 C0 01 02 03 04 05 06 07 08 "}},
        {{"01 00 02 03", "FF 00 00 00", "05 00 00 00"}, {"01 00 02 03 "}},
        {{"", "  "}, {}},
    };
    for (const Case& c : cases) {
        T_Data image = Encoded(WithExtra(c.typed));
        ParamTable t = StartParams();
        ImageToParams(image, t);
        EXPECT_EQ(ExtraOf(t), c.back) << c.typed[0];
        EXPECT_EQ(t[P_Kits].Values, StartParams()[P_Kits].Values);
    }
}

TEST(Decoder, FindsKitBlocksWhereverTheyStand) {
    ParamTable typed = StartParams();
    // An AL1 block among the extra records overrides the one at offset 28;
    // code 0x02 leaves its channel alone; the end byte may be anything.
    typed[P_Kits].Values.Put(11, Cp("ВК"));
    typed[P_Extra].Values.Add("01 00 02 03");
    typed[P_Extra].Values.Add("83 71 A8 01 04 10 02 00 01 04 10 55");
    typed[P_Extra].Values.Add("05 00 06 07");
    T_Data image = Encoded(typed);
    ParamTable t = StartParams();
    ImageToParams(image, t);
    EXPECT_EQ(ExtraOf(t), (std::vector<std::string>{"01 00 02 03 ", "05 00 06 07 "}));
    // The fourth entry is ВК from the regular block at 28, since code 02 in the later block
    // changes nothing there; the other seven come from the later block, which is read second and
    // so wins. That 05 00 06 07 is found afterwards shows that a kit block takes 12 bytes, its end
    // byte included.
    const std::vector<std::string> al1 = {Cp("ИК"),  Cp("ВК"), Cp("ДКИ"), Cp("ВК"),
                                          Cp("Нет"), Cp("ИК"), Cp("ВК"),  Cp("ДКИ")};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(t[P_Kits].Values.Get(8 + k), al1[k]) << k;
    EXPECT_EQ(t[P_Kits].Values.Get(7), Cp("Нет"));
}

TEST(Decoder, RecordsCutByTheEndKeepTheBytesThatExist) {
    struct Case {
        int at;
        std::vector<uint8_t> bytes;
        std::string entry;
    };
    const Case cases[] = {
        {508, {0x01, 0xF0, 0x02, 0x03}, "01 F0 02 03 "},  // asks for 16 more
        {510, {0x07, 0x00}, "07 00 "},                     // too short to know its kind
        {509, {0x07, 0x00, 0x00}, "07 00 00 "},
    };
    for (const Case& c : cases) {
        // Zeros are 4-byte records from offset 16; a first record of
        // 4 + n bytes (second byte n·16) shifts the chain to reach c.at.
        T_Data image;
        // For 510 the remainder is 2, so this byte becomes 20 and the first record 6 bytes long;
        // the next starts at 22, and 122 records of 4 lead exactly to 510.
        image.Buf[17] = static_cast<uint8_t>(((c.at - 16) % 4) * 16);
        std::copy(c.bytes.begin(), c.bytes.end(), image.Buf.begin() + c.at);
        ParamTable t = StartParams();
        ImageToParams(image, t);
        ASSERT_FALSE(t[P_Extra].Values.Items().empty());
        EXPECT_EQ(t[P_Extra].Values.Items().back(), c.entry) << c.at;
    }
    // A kit block cut by the end sets the channels whose codes are there.
    T_Data image;
    // B8 is the fourth group, channels 24 to 31. From 504, three header bytes leave room for five
    // codes up to 512, so channels 24 to 28 are set and 29 keeps its text. The zeros before it
    // make (504 - 16) / 4 = 122 extra records.
    const uint8_t tail[] = {0x83, 0x71, 0xB8, 0x01, 0x04, 0x10, 0x01, 0x04};
    std::copy(std::begin(tail), std::end(tail), image.Buf.begin() + 504);
    ParamTable t = StartParams();
    ImageToParams(image, t);
    EXPECT_EQ(t[P_Kits].Values.Get(24), Cp("ИК"));
    EXPECT_EQ(t[P_Kits].Values.Get(26), Cp("ДКИ"));
    EXPECT_EQ(t[P_Kits].Values.Get(28), Cp("ВК"));
    EXPECT_EQ(t[P_Kits].Values.Get(29), Cp("Нет"));
    EXPECT_EQ(t[P_Extra].Values.Count(), 122);
}

// Generated tables whose extra lines are whole records survive
// table -> image -> table and image -> table -> image.
TEST(Codec, RoundTripsHoldOnGeneratedTables) {
    // The fixed seed gives the same tables on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        ParamTable t = StartParams();
        for (int p : StreamParams) t[p].Values.Put(0, t[p].Choices.Get(static_cast<int>(random() % 2)));
        for (int ch = 0; ch < 32; ++ch) t[P_Kits].Values.Put(ch, t[P_Kits].Choices.Get(static_cast<int>(random() % 4)));
        int room = ExtraCapacity;
        // 19 is the longest record, 4 + 15 bytes, so whatever length is drawn below still fits;
        // the one-in-eight stop varies how full the image gets.
        while (room >= 19 && random() % 8 != 0) {
            // A record starting with FF would be read as the end of the list, and the rest of the
            // table would be lost.
            uint8_t b0 = static_cast<uint8_t>(random() % 255);  // never 0xFF
            uint8_t b1 = static_cast<uint8_t>(random());
            // 70 has the same upper half as 71, so the length stays 11 and only the kit header is
            // avoided.
            if (b0 == 0x83 && b1 == 0x71) b1 = 0x70;  // not a kit block
            int length = 4 + b1 / 16;
            std::string line = ByteToHex(b0) + " " + ByteToHex(b1) + " ";
            // The spacing, with one after the last byte, copies what the decoder writes; otherwise
            // the table comparison would fail on equal bytes.
            for (int k = 2; k < length; ++k) line += ByteToHex(static_cast<uint8_t>(random())) + " ";
            t[P_Extra].Values.Add(line);
            room -= length;
        }
        T_Data image = Encoded(t);
        ParamTable back = StartParams();
        ImageToParams(image, back);
        ASSERT_EQ(back, t) << "round " << round;
        // Encoding the decoded table again catches a loss that comparing the tables might not
        // show.
        ASSERT_EQ(Encoded(back).Buf, image.Buf) << "round " << round;
    }
}
