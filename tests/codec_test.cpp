/*
 * Checks the two conversions between a settings table and the 512-byte device image, in process
 * and without files. The encoder tests pin the layout: flag bits in bytes 0 and 1, four kit blocks
 * of 12 bytes from offset 16, extra records from 64, and FF in what is left. ImageToParams changes
 * the table it is given, so several decoder tests put in a stale value first to see whether it is
 * replaced or kept. The last test sends generated tables through both conversions and expects the
 * same table and the same image back.
 */
#include <gtest/gtest.h>

#include <random>

#include "image/image.h"
#include "test_text.h"

using namespace vmtr;

namespace {

std::vector<uint8_t> Bytes(const DeviceImage& image, int from, int count) {
    return {image.bytes.begin() + from, image.bytes.begin() + from + count};
}

DeviceImage Encoded(const ParamTable& params) {
    DeviceImage image;
    ParamsToImage(params, image);
    return image;
}

// The image the start-up table gives.
std::array<uint8_t, ImageSize> DefaultImage() {
    std::array<uint8_t, ImageSize> buf;
    buf.fill(0xFF);
    for (int group = 0; group < 4; ++group) {
        // The blocks begin at 16, 28, 40 and 52, and the last ends at 63, just before the extra
        // records. Each has three head bytes, eight codes and an end byte, which here keeps the FF
        // of the fill.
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
    for (auto& line : lines) t[ExtraParam].values.Add(line);
    return t;
}

std::vector<std::string> ExtraOf(const ParamTable& t) { return t[ExtraParam].values.Items(); }

}  // namespace

TEST(Encoder, StartTableGivesTheDefaultImage) {
    DeviceImage image;
    // Leftovers in the bytes and in pos must not matter: the encoder has to set all 512 bytes and
    // not carry on from 300.
    image.bytes.fill(0x5A);
    image.pos = 300;
    ParamsToImage(StartParams(), image);
    EXPECT_EQ(image.bytes, DefaultImage());
}

TEST(Encoder, EachStreamParameterOwnsItsFlagBit) {
    struct Case {
        int position;
        int byte;
        uint8_t cleared;
    };
    const Case cases[] = {{SignalParam, 0, 0x01}, {LoopbackParam, 0, 0x02},  {QuartzParam, 1, 0x01},
                          {CodeParam, 1, 0x02},   {SensitivityParam, 1, 0x04}, {SyncParam, 1, 0x10}};
    // Collects the second choice of all six settings, to show that their bits add up: FF without
    // 01 and 02 is FC, and FF without 01, 02, 04 and 10 is E8.
    ParamTable all = StartParams();
    for (const Case& c : cases) {
        ParamTable t = StartParams();
        t[c.position].values.Put(0, t[c.position].choices.Get(1));
        all[c.position].values.Put(0, all[c.position].choices.Get(1));
        DeviceImage image = Encoded(t);
        EXPECT_EQ(image.bytes[c.byte], 0xFF & ~c.cleared) << c.position;
        EXPECT_EQ(image.bytes[1 - c.byte], 0xFF) << c.position;
    }
    DeviceImage image = Encoded(all);
    EXPECT_EQ(image.bytes[0], 0xFC);
    EXPECT_EQ(image.bytes[1], 0xE8);

    // Letter case does not matter (a text that is no choice is refused:
    // RefusesValuesThatAreNoneOfTheirChoices).
    ParamTable t = StartParams();
    t[CodeParam].values.Put(0, "ami");
    t[SyncParam].values.Put(0, Cp("ВИДУЩИЙ"));
    image = Encoded(t);
    EXPECT_EQ(image.bytes[0], 0xFF);
    EXPECT_EQ(image.bytes[1], 0xFF & ~0x02 & ~0x10);
}

TEST(Encoder, KitCodesFillTheFourBlocks) {
    ParamTable t = StartParams();
    const uint8_t codes[] = {0x00, 0x01, 0x04, 0x10};
    // The factor 7 gives the choices 0, 3, 2, 1 for channels 0 to 3, so neighbours differ and
    // swapped channels would show. The codes are not the choice numbers: choice 3 is written as
    // 0x10.
    for (int ch = 0; ch < 32; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get((ch * 7) % 4));
    DeviceImage image = Encoded(t);
    for (int group = 0; group < 4; ++group) {
        int at = 16 + 12 * group;
        std::vector<uint8_t> expected = {0x83, 0x71, static_cast<uint8_t>(0xA0 + 8 * group)};
        for (int k = 0; k < 8; ++k) expected.push_back(codes[((group * 8 + k) * 7) % 4]);
        expected.push_back(0xFF);
        EXPECT_EQ(Bytes(image, at, 12), expected) << group;
    }
    t[KitsParam].values.Put(5, Cp("дки"));
    EXPECT_EQ(Encoded(t).bytes[16 + 3 + 5], 0x10);
}

TEST(Encoder, ExtraLinesBecomeBytesFromOffset64) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<uint8_t> bytes;
    };
    // A word gives one byte, from its last two digits when it has more (ABC gives BC), and a word
    // without a hex digit still gives 00. Blank lines give nothing, and line ends leave no mark in
    // the image.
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
        DeviceImage image = Encoded(WithExtra(c.lines));
        EXPECT_EQ(Bytes(image, 64, static_cast<int>(c.bytes.size())), c.bytes);
        for (size_t at = 64 + c.bytes.size(); at < 512; ++at) ASSERT_EQ(image.bytes[at], 0xFF);
    }
}

TEST(Encoder, ExtraLinesAreReadToTheir255thCharacter) {
    std::string line(251, ' ');
    line += "12 34";  // "12" ends at character 253, "3" stands at 255, "4" beyond
    DeviceImage image = Encoded(WithExtra({line}));
    EXPECT_EQ(Bytes(image, 64, 3), (std::vector<uint8_t>{0x12, 0x03, 0xFF}));
}

TEST(Encoder, FillsTheImageExactlyAndRefusesMore) {
    std::string line;
    // 64 numbers take 192 characters, within the 255 that are read of a line, so the 448 bytes are
    // spread over seven lines.
    for (int i = 0; i < 64; ++i) line += "11 ";
    std::vector<std::string> lines(7, line);  // 7 × 64 = 448 bytes
    DeviceImage image = Encoded(WithExtra(lines));
    for (int at = 64; at < 512; ++at) ASSERT_EQ(image.bytes[at], 0x11);

    lines.push_back("22");
    DeviceImage untouched;
    // The known fill shows that a refused table leaves the caller's image as it was: the size has
    // to be checked before the first byte is written.
    untouched.bytes.fill(0x33);
    try {
        ParamsToImage(WithExtra(lines), untouched);
        FAIL() << "no error";
    } catch (const EncodeError& e) {
        EXPECT_STREQ(e.what(), "Extra records take 449 bytes; the image holds at most 448");
    }
    for (uint8_t b : untouched.bytes) ASSERT_EQ(b, 0x33);
}

// Nothing that is none of its choices reaches the device, whoever asks.
TEST(Encoder, RefusesValuesThatAreNoneOfTheirChoices) {
    // The kit list has one value per channel, so its message adds the channel, 0x1D; the other two
    // settings hold one value and go by their name alone.
    const struct {
        int param, position;
        std::string value;
        std::string message;
    } cases[] = {
        {KitsParam, 0x1D, "XX", "Value \"XX\" of Комплекты 0x1D is none of its choices"},
        {CodeParam, 0, "HDB-3", "Value \"HDB-3\" of Кодировка is none of its choices"},
        {SyncParam, 0, Cp("ведущий"), "Value \"ведущий\" of Синхронизация is none of its choices"},
    };
    for (const auto& c : cases) {
        ParamTable t = StartParams();
        t[c.param].values.Put(c.position, c.value);
        DeviceImage image;
        try {
            ParamsToImage(t, image);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EncodeError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Encoder, ShortListsRaiseTheListIndexError) {
    ParamTable t = StartParams();
    t[SensitivityParam].values.Clear();
    DeviceImage image;
    EXPECT_THROW(ParamsToImage(t, image), ListIndexError);
}

TEST(Decoder, AllFFSetsChoiceZeroAndKeepsKits) {
    ParamTable t = StartParams();
    for (int p : StreamParams) t[p].values.Put(0, "stale");
    t[KitsParam].values.Put(3, "stale");
    t[ExtraParam].values.Add("old");
    DeviceImage image;
    // Set flag bits mean choice 0. The FF at offset 16 ends the records at once, so no kit block
    // is seen and the kits stay, while the extra list is still emptied.
    image.bytes.fill(0xFF);
    ImageToParams(image, t);
    for (int p : StreamParams) EXPECT_EQ(t[p].values.Get(0), t[p].choices.Get(0));
    EXPECT_EQ(t[KitsParam].values.Get(3), "stale");
    EXPECT_EQ(t[ExtraParam].values.Count(), 0);
    EXPECT_EQ(t[VersionParam].values.Get(0), "1.0");
}

TEST(Decoder, AllZeroSetsChoiceOneAndYields124Records) {
    ParamTable t = StartParams();
    DeviceImage image;  // zeros
    // Clear flag bits mean choice 1. From offset 16 on, a second byte of 00 makes each record four
    // bytes long, so there are (512 - 16) / 4 = 124.
    ImageToParams(image, t);
    for (int p : StreamParams) EXPECT_EQ(t[p].values.Get(0), t[p].choices.Get(1));
    EXPECT_EQ(t[SyncParam].values.Get(0), Cp("видущий"));
    EXPECT_EQ(t[KitsParam].values, StartParams()[KitsParam].values);
    ASSERT_EQ(t[ExtraParam].values.Count(), 124);
    for (const std::string& e : ExtraOf(t)) ASSERT_EQ(e, "00 00 00 00 ");
}

TEST(Decoder, DefaultImageGivesTheStartTableWithChoiceTexts) {
    ParamTable t = StartParams();
    t[KitsParam].values.Put(9, "stale");
    DeviceImage image;
    image.bytes = DefaultImage();
    ImageToParams(image, t);
    ParamTable expected = StartParams();
    expected[SyncParam].values.Put(0, Cp("ведомый"));
    EXPECT_EQ(t, expected);
}

TEST(Decoder, RegroupsExtraBytesByTheRecordRule) {
    struct Case {
        std::vector<std::string> typed;
        std::vector<std::string> back;
    };
    // A record has 4 bytes plus the high half of its second byte: 20 asks for 2 more, so "01 20
    // 03" takes in three FF of the fill to reach 6. 83 71 followed by C0 is no kit block, and 71
    // makes it 4 + 7 = 11 bytes long. An FF at the start of a record ends the list, so the 05
    // record is not reached.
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
        DeviceImage image = Encoded(WithExtra(c.typed));
        ParamTable t = StartParams();
        ImageToParams(image, t);
        EXPECT_EQ(ExtraOf(t), c.back) << c.typed[0];
        EXPECT_EQ(t[KitsParam].values, StartParams()[KitsParam].values);
    }
}

TEST(Decoder, FindsKitBlocksWhereverTheyStand) {
    ParamTable typed = StartParams();
    // An AL1 block among the extra records overrides the one at offset 28;
    // code 0x02 leaves its channel alone; the end byte may be anything.
    typed[KitsParam].values.Put(11, Cp("ВК"));
    typed[ExtraParam].values.Add("01 00 02 03");
    // Twelve bytes: the head, eight codes for channels 8 to 15 and the end byte 55. The decoder
    // has to step over all twelve to find the 05 record next.
    typed[ExtraParam].values.Add("83 71 A8 01 04 10 02 00 01 04 10 55");
    typed[ExtraParam].values.Add("05 00 06 07");
    DeviceImage image = Encoded(typed);
    ParamTable t = StartParams();
    ImageToParams(image, t);
    EXPECT_EQ(ExtraOf(t), (std::vector<std::string>{"01 00 02 03 ", "05 00 06 07 "}));
    const std::vector<std::string> al1 = {Cp("ИК"),  Cp("ВК"), Cp("ДКИ"), Cp("ВК"),
                                          Cp("Нет"), Cp("ИК"), Cp("ВК"),  Cp("ДКИ")};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(t[KitsParam].values.Get(8 + k), al1[k]) << k;
    EXPECT_EQ(t[KitsParam].values.Get(7), Cp("Нет"));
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
        DeviceImage image;
        // For 510, (510 - 16) % 4 = 2 gives 0x20, so the first record has 6 bytes and ends at 22;
        // 122 records of 4 bytes then lead to 510.
        image.bytes[17] = static_cast<uint8_t>(((c.at - 16) % 4) * 16);
        std::copy(c.bytes.begin(), c.bytes.end(), image.bytes.begin() + c.at);
        ParamTable t = StartParams();
        ImageToParams(image, t);
        ASSERT_FALSE(t[ExtraParam].values.Items().empty());
        EXPECT_EQ(t[ExtraParam].values.Items().back(), c.entry) << c.at;
    }
    // A kit block cut by the end sets the channels whose codes are there.
    DeviceImage image;
    const uint8_t tail[] = {0x83, 0x71, 0xB8, 0x01, 0x04, 0x10, 0x01, 0x04};
    // Only eight bytes are left from 504: the head for channels 24 to 31 and five codes, for 24 to
    // 28. Channel 29 keeps its start value. The (504 - 16) / 4 = 122 zero records before the block
    // make up the whole extra list.
    std::copy(std::begin(tail), std::end(tail), image.bytes.begin() + 504);
    ParamTable t = StartParams();
    ImageToParams(image, t);
    EXPECT_EQ(t[KitsParam].values.Get(24), Cp("ИК"));
    EXPECT_EQ(t[KitsParam].values.Get(26), Cp("ДКИ"));
    EXPECT_EQ(t[KitsParam].values.Get(28), Cp("ВК"));
    EXPECT_EQ(t[KitsParam].values.Get(29), Cp("Нет"));
    EXPECT_EQ(t[ExtraParam].values.Count(), 122);
}

// Generated tables whose extra lines are whole records survive
// table -> image -> table and image -> table -> image.
TEST(Codec, RoundTripsHoldOnGeneratedTables) {
    // The seed is fixed and the standard defines the sequence of mt19937, so a round that fails
    // can be repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        ParamTable t = StartParams();
        for (int p : StreamParams) t[p].values.Put(0, t[p].choices.Get(static_cast<int>(random() % 2)));
        for (int ch = 0; ch < 32; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(static_cast<int>(random() % 4)));
        int room = ExtraCapacity;
        // The longest record has 4 + 15 = 19 bytes, so while 19 are free the next one fits
        // whatever its second byte is.
        while (room >= 19 && random() % 8 != 0) {
            uint8_t b0 = static_cast<uint8_t>(random() % 255);  // never 0xFF
            uint8_t b1 = static_cast<uint8_t>(random());
            if (b0 == 0x83 && b1 == 0x71) b1 = 0x70;  // not a kit block
            int length = 4 + b1 / 16;
            // Two digits and a space for each byte, as the decoder writes them; otherwise the
            // tables would differ in text although their bytes agree.
            std::string line = ByteToHex(b0) + " " + ByteToHex(b1) + " ";
            for (int k = 2; k < length; ++k) line += ByteToHex(static_cast<uint8_t>(random())) + " ";
            t[ExtraParam].values.Add(line);
            room -= length;
        }
        DeviceImage image = Encoded(t);
        ParamTable back = StartParams();
        ImageToParams(image, back);
        ASSERT_EQ(back, t) << "round " << round;
        ASSERT_EQ(Encoded(back).bytes, image.bytes) << "round " << round;
    }
}
