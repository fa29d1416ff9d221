#include "image/compare.h"

#include <algorithm>

#include "text/cp1251_literal.h"

namespace vmtr {

namespace {

// Stream parameters in the order the configurator shows them.
constexpr auto SettingOrder = [] {
    std::array<int, 1 + StreamDisplayOrder.size()> order{VersionParam};
    std::copy(StreamDisplayOrder.begin(), StreamDisplayOrder.end(), order.begin() + 1);
    return order;
}();

bool SameValue(const Parameter& param, const std::string& a, const std::string& b) {
    const int ia = ChoiceIndex(param, a), ib = ChoiceIndex(param, b);
    if (ia >= 0 && ib >= 0) return ia == ib;
    return a == b;
}

// The choice text for a value that is a choice, else the value itself.
std::string Shown(const Parameter& param, const std::string& value) {
    const int choice = ChoiceIndex(param, value);
    return choice >= 0 ? param.choices.Get(choice) : value;
}

void CompareValue(const Parameter& pa, const std::string& a, const std::string& b, int param, int channel,
                  Comparison& out) {
    if (!SameValue(pa, a, b)) out.settings.push_back({param, channel, Shown(pa, a), Shown(pa, b)});
}

std::string HexText(const std::string& bytes) {
    std::string text;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    for (char b : bytes) text += (text.empty() ? "" : " ") + ByteToHex(static_cast<uint8_t>(b));
    return text;
}

// The bytes each extra line gives; lines that give none are left out, as
// the encoder leaves them out of the image.
std::vector<std::string> RecordBytes(const StringList& lines) {
    std::vector<std::string> records;
    for (const std::string& line : lines.Items()) {
        // Each line is encoded alone, so its bytes stay a separate record. Record numbers reported
        // later therefore count the lines that give bytes, not all lines.
        std::string bytes = ExtraBytes(StringList{line});
        if (!bytes.empty()) records.push_back(std::move(bytes));
    }
    return records;
}

// Records of a and b lined up by their longest common subsequence; between
// two common records, the ones that stand in both lists pair up as changed.
void CompareRecords(const std::vector<std::string>& a, const std::vector<std::string>& b, Comparison& out) {
    const size_t n = a.size(), m = b.size();
    // common[i][j]: length of the longest common subsequence of a[i..] and b[j..]
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    // Filled from the end backwards because each cell needs the ones below and to the right; the
    // extra row and column stay 0 for an exhausted list.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);

    std::vector<size_t> onlyA, onlyB;
    auto flush = [&] {
        // Leftovers pair in order: two only in a and three only in b give two Changed and one
        // Added. Changed and Missing carry the record's number in a, Added its number in b, both
        // from 1.
        const size_t paired = std::min(onlyA.size(), onlyB.size());
        for (size_t k = 0; k < paired; ++k)
            out.records.push_back({RecordDifference::Kind::Changed, static_cast<int>(onlyA[k]) + 1,
                                   HexText(a[onlyA[k]]), HexText(b[onlyB[k]])});
        for (size_t k = paired; k < onlyA.size(); ++k)
            out.records.push_back({RecordDifference::Kind::Missing, static_cast<int>(onlyA[k]) + 1,
                                   HexText(a[onlyA[k]]), ""});
        for (size_t k = paired; k < onlyB.size(); ++k)
            out.records.push_back({RecordDifference::Kind::Added, static_cast<int>(onlyB[k]) + 1, "",
                                   HexText(b[onlyB[k]])});
        onlyA.clear();
        onlyB.clear();
    };
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        // For a = X, Y, Z and b = X, W, Z, V: X matches, Y and W are set aside, and the match on Z
        // flushes them as Changed 2. V is then left over and becomes Added 4.
        if (i < n && j < m && a[i] == b[j]) {
            flush();
            ++i, ++j;
        } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            onlyA.push_back(i++);
        } else {
            onlyB.push_back(j++);
        }
    }
    // Records after the last common one are still waiting here; without this call they would go
    // unreported.
    flush();
}

// The table the decoder makes of `image`, with "" for every channel that no
// kit block sets.
ParamTable Decoded(const DeviceImage& image) {
    ParamTable params = StartParams();
    for (int channel = 0; channel < KitCount; ++channel) params[KitsParam].values.Put(channel, "");
    DeviceImage copy = image;  // the decoder moves the cursor
    ImageToParams(copy, params);
    return params;
}

std::string Group(int channel) {
    return "АЛ"_cp1251 + std::to_string(channel / ChannelsPerGroup);
}

std::string Value(const std::string& value) { return value.empty() ? "(not set)" : value; }

std::string Sides(const std::string& a, const std::string& nameA, const std::string& b, const std::string& nameB) {
    return a + " in " + nameA + ", " + b + " in " + nameB;
}

}  // namespace

Comparison CompareTables(const ParamTable& a, const ParamTable& b) {
    Comparison out;
    for (int param : SettingOrder) CompareValue(a[param], a[param].values.Get(0), b[param].values.Get(0), param, -1, out);
    for (int channel = 0; channel < KitCount; ++channel)
        CompareValue(a[KitsParam], a[KitsParam].values.Get(channel), b[KitsParam].values.Get(channel), KitsParam, channel, out);
    CompareRecords(RecordBytes(a[ExtraParam].values), RecordBytes(b[ExtraParam].values), out);
    return out;
}

DeviceImage RewrittenImage(const DeviceImage& image) {
    ParamTable params = StartParams();
    DeviceImage decoded = image;
    ImageToParams(decoded, params);
    // More extra bytes than fit come only from records where the encoder
    // puts its kit blocks (at most three of the four blocks were found):
    // the rewrite differs there, whatever it holds after them.
    if (ExtraBytes(params[ExtraParam].values).size() > static_cast<size_t>(ExtraCapacity)) params[ExtraParam].values.Clear();
    DeviceImage rewritten;
    ParamsToImage(params, rewritten);
    return rewritten;
}

std::vector<ByteRange> DifferingBytes(const DeviceImage& a, const DeviceImage& b) {
    std::vector<ByteRange> ranges;
    for (int offset = 0; offset < ImageSize; ++offset) {
        if (a.bytes[offset] == b.bytes[offset]) continue;
        if (!ranges.empty() && ranges.back().last == offset - 1)
            ranges.back().last = offset;
        else
            ranges.push_back({offset, offset});
    }
    return ranges;
}

std::string OffsetsText(const std::vector<ByteRange>& ranges) {
    std::string offsets;
    for (const ByteRange& r : ranges) {
        if (!offsets.empty()) offsets += ", ";
        offsets += std::to_string(r.first);
        if (r.last != r.first) offsets += "-" + std::to_string(r.last);
    }
    return offsets;
}

Comparison CompareImages(const DeviceImage& a, const DeviceImage& b) {
    Comparison out = CompareTables(Decoded(a), Decoded(b));
    out.bytes = DifferingBytes(a, b);
    return out;
}

std::vector<std::string> DescribeDifferences(const Comparison& comparison, const std::string& nameA,
                                             const std::string& nameB) {
    const ParamTable names = StartParams();
    std::vector<std::string> lines;
    for (const SettingDifference& d : comparison.settings) {
        const std::string what = d.param == KitsParam
                                     ? "channel " + ByteToHex(static_cast<uint8_t>(d.channel)) + " (" + Group(d.channel) + ")"
                                     : names[d.param].name;
        lines.push_back(what + ": " + Sides(Value(d.a), nameA, Value(d.b), nameB));
    }
    for (const RecordDifference& d : comparison.records) {
        const std::string a = d.kind == RecordDifference::Kind::Added ? "missing" : d.a;
        const std::string b = d.kind == RecordDifference::Kind::Missing ? "missing" : d.b;
        lines.push_back("extra record " + std::to_string(d.index) + ": " + Sides(a, nameA, b, nameB));
    }
    if (!comparison.bytes.empty()) lines.push_back("differing byte offsets: " + OffsetsText(comparison.bytes));
    return lines;
}

}  // namespace vmtr
