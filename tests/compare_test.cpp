#include <gtest/gtest.h>

#include "image/compare.h"
#include "test_text.h"

using namespace vmtr;

namespace {

DeviceImage Encoded(const ParamTable& params) {
    DeviceImage image;
    ParamsToImage(params, image);
    return image;
}

// The lines come out in cp1251, while the expected strings here are UTF-8, so each line is
// converted before it is compared.
std::vector<std::string> Lines(const Comparison& c) {
    std::vector<std::string> utf8;
    for (const std::string& line : DescribeDifferences(c, "A", "B")) utf8.push_back(Utf8FromCp1251(line));
    return utf8;
}

ParamTable WithExtra(std::vector<std::string> lines) {
    ParamTable t = StartParams();
    for (auto& line : lines) t[ExtraParam].values.Add(line);
    return t;
}

}  // namespace

TEST(Compare, EqualImagesAndTables) {
    ParamTable t = WithExtra({"01 00 02 03"});
    EXPECT_TRUE(CompareImages(Encoded(t), Encoded(t)).Equal());
    EXPECT_TRUE(CompareTables(t, t).Equal());
}

TEST(Compare, ImagesDifferAsSettingsAndAsBytes) {
    ParamTable a = WithExtra({"01 00 02 03", "04 10 05 06 07"});
    ParamTable b = a;
    b[CodeParam].values.Put(0, "AMI");
    a[KitsParam].values.Put(0x0A, Cp("ИК"));
    b[KitsParam].values.Put(0x0A, Cp("ВК"));
    b[ExtraParam].values.Put(1, "04 10 05 06 08");
    const Comparison c = CompareImages(Encoded(a), Encoded(b));
    EXPECT_EQ(Lines(c), (std::vector<std::string>{
                            "Кодировка: HDB3 in A, AMI in B",
                            "channel 0A (АЛ1): ИК in A, ВК in B",
                            "extra record 2: 04 10 05 06 07 in A, 04 10 05 06 08 in B",
                            "differing byte offsets: 1, 33, 72",
                        }));
    EXPECT_FALSE(c.Equal());
}

TEST(Compare, BytesNoSettingUsesStillDiffer) {
    DeviceImage a = Encoded(StartParams());
    DeviceImage b = a;
    for (int offset = 2; offset < 16; ++offset) b.bytes[offset] = 0x00;
    b.bytes[0] &= static_cast<uint8_t>(~0x80);  // a flag bit no parameter owns
    const Comparison c = CompareImages(a, b);
    EXPECT_TRUE(c.settings.empty());
    EXPECT_EQ(c.bytes, (std::vector<ByteRange>{{0, 0}, {2, 15}}));
    EXPECT_FALSE(c.Equal());
}

TEST(Compare, AChannelNoKitBlockSetsIsSaidSo) {
    ParamTable t = StartParams();
    t[KitsParam].values.Put(0x18, Cp("ИК"));
    DeviceImage a = Encoded(t);
    DeviceImage b = a;
    b.bytes[52] = 0x00;  // the АЛ3 block's start byte: it becomes an extra record
    const auto lines = Lines(CompareImages(a, b));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "channel 18 (АЛ3): ИК in A, (not set) in B");
    EXPECT_EQ(lines[1], "channel 19 (АЛ3): Нет in A, (not set) in B");
}

TEST(Compare, ExtraRecordsLineUpAsAddedMissingAndChanged) {
    // In the first case 03 is third in a and second in b, yet still pairs up. The missing 02 is
    // numbered by its place in a, the added 04 by its place in b.
    struct Case {
        std::vector<std::string> a, b, expected;
    };
    const Case cases[] = {
        {{"01 00 02 03", "02 00 02 03", "03 00 02 03"},
         {"01 00 02 03", "03 00 02 03", "04 00 02 03"},
         {"extra record 2: 02 00 02 03 in A, missing in B", "extra record 3: missing in A, 04 00 02 03 in B"}},
        {{"01 00 02 03", "02 00 02 03"},
         {"01 00 02 03", "02 00 02 09"},
         {"extra record 2: 02 00 02 03 in A, 02 00 02 09 in B"}},
        {{}, {"01 00 02 03"}, {"extra record 1: missing in A, 01 00 02 03 in B"}},
        // Lines are compared by the bytes they give; empty lines give none.
        {{"1 2 3 4", ""}, {"01 02 03 04"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(CompareTables(WithExtra(c.a), WithExtra(c.b))), c.expected);
}

TEST(Compare, TablesCompareChoicesNotLetterCase) {
    ParamTable a = StartParams(), b = StartParams();
    b[CodeParam].values.Put(0, "hdb3");
    b[SyncParam].values.Put(0, Cp("ведомый"));
    EXPECT_TRUE(CompareTables(a, b).Equal());
    b[QuartzParam].values.Put(0, "16.384 ");  // no choice: compared as text
    EXPECT_EQ(Lines(CompareTables(a, b)), (std::vector<std::string>{"Кварц: 16.384 in A, 16.384  in B"}));
}

// An image the configurator writes is its own rewrite: decoding it and
// encoding again gives the same 512 bytes. What else is 512 bytes long (a
// text, a blank device, a reading whose answers lag by one request or
// repeat one answer) is not, and the first difference is where the
// configurator would write otherwise.
TEST(Compare, OnlyImagesTheConfiguratorWritesAreTheirOwnRewrite) {
    ParamTable site = WithExtra({"01 00 02 03", "04 10 05 06 07"});
    site[SyncParam].values.Put(0, site[SyncParam].choices.Get(0));  // kept by the image, not by a file
    site[CodeParam].values.Put(0, "AMI");                         // a flag byte of other than 0xFF
    site[KitsParam].values.Put(9, Cp("ДКИ"));
    const DeviceImage written = Encoded(site);
    EXPECT_EQ(RewrittenImage(written).bytes, written.bytes);

    DeviceImage blank;
    blank.Erase();
    DeviceImage text;
    const std::string cfg = "/Версия < >\r\n1.0\r\n\r\n/Кодировка < HDB3 | AMI | >\r\nHDB3\r\n";
    for (size_t k = 0; k < text.bytes.size(); ++k) text.bytes[k] = static_cast<uint8_t>(cfg[k % cfg.size()]);
    DeviceImage lagging = written, repeated = written;
    for (int k = ImageSize - 1; k >= 8; --k) lagging.bytes[static_cast<size_t>(k)] = written.bytes[static_cast<size_t>(k - 8)];
    for (int k = 8; k < ImageSize; ++k) repeated.bytes[static_cast<size_t>(k)] = written.bytes[static_cast<size_t>(k % 8)];
    DeviceImage planted = written;
    planted.bytes[5] = 0x42;  // a byte no setting has
    struct Case {
        const char* what;
        const DeviceImage& image;
        int first;  // the first offset that differs from the rewrite
    };
    const Case cases[] = {{"blank", blank, 16},     {"text", text, 0},   {"lagging", lagging, 9},
                          {"repeated", repeated, 9}, {"planted", planted, 5}};
    for (const Case& c : cases) {
        const std::vector<ByteRange> differ = DifferingBytes(c.image, RewrittenImage(c.image));
        ASSERT_FALSE(differ.empty()) << c.what;
        EXPECT_EQ(differ.front().first, c.first) << c.what;
    }
    // Records where the encoder puts its kit blocks give more extra bytes
    // than an image holds: they differ there all the same.
    DeviceImage records;
    records.bytes.fill(0x01);
    EXPECT_EQ(DifferingBytes(records, RewrittenImage(records)).front().first, 0);
}
