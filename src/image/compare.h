// Two configurations side by side: which settings, channels, extra records
// and image bytes differ. Texts are cp1251, like the table's.
#pragma once

#include <string>
#include <vector>

#include "image/image.h"
#include "model/params.h"

namespace vmtr {

// A stream parameter, the version or one channel's kit whose value differs.
struct SettingDifference {
    int param;         // CodeParam, ..., KitsParam
    int channel = -1;  // 0..31 when param is KitsParam
    std::string a, b;  // the two values: the choice text when the value is a choice
};

// An extra record present on one side only, or changed.
struct RecordDifference {
    enum class Kind { Changed, Missing, Added };  // Missing: only in a; Added: only in b
    Kind kind;
    int index;         // 1-based position among the records of a (Changed, Missing) or b (Added)
    std::string a, b;  // hex text of the record on each side ("" where it is absent)
};

// Offsets first..last (inclusive) whose bytes differ.
struct ByteRange {
    int first, last;
    bool operator==(const ByteRange&) const = default;
};

struct Comparison {
    std::vector<SettingDifference> settings;
    std::vector<RecordDifference> records;
    std::vector<ByteRange> bytes;  // only when images were compared
    bool Equal() const { return settings.empty() && records.empty() && bytes.empty(); }
};

// Compares two tables setting by setting: choice values by their choice
// (letter case aside), other values as texts, extra lines by the bytes they
// give (lines that give none count as absent).
Comparison CompareTables(const ParamTable& a, const ParamTable& b);

// Compares two images byte by byte, and says as settings what the decoder
// finds different: stream parameters, channels (a channel that no kit block
// sets is "" on that side) and extra records as the decoder cuts them.
Comparison CompareImages(const DeviceImage& a, const DeviceImage& b);

// The image the configurator writes for the settings that `image` decodes
// to, from the start-up settings. An image the configurator wrote (or read
// from a device it programmed) is its own rewrite: decoding it and encoding
// again gives the same 512 bytes. Anything else (512 bytes of text, a
// reading whose answers lag by one request, a device set up by other means)
// differs from its rewrite, and DifferingBytes says where. Settings with
// more extra bytes than an image holds are rewritten without their extra
// records: such an image differs from any the configurator writes before
// them already, where the encoder puts its four kit blocks.
DeviceImage RewrittenImage(const DeviceImage& image);

// The offsets whose bytes differ, as ranges.
std::vector<ByteRange> DifferingBytes(const DeviceImage& a, const DeviceImage& b);
// "1, 28-39".
std::string OffsetsText(const std::vector<ByteRange>& ranges);

// One line per difference: "Кодировка: HDB3 in A, AMI in B",
// "channel 0A (АЛ1): ИК in A, ВК in B", "extra record 2: 02 00 02 03 in A, missing in B",
// then "differing byte offsets: 1, 28-39". `nameA` and `nameB` are what the
// lines call the two sides.
std::vector<std::string> DescribeDifferences(const Comparison& comparison, const std::string& nameA,
                                             const std::string& nameB);

}  // namespace vmtr
