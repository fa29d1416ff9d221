#include "app/form.h"

#include <stdexcept>

#include "image/image.h"
#include "text/cp1251_literal.h"

namespace vmtr {

namespace {

template <cp1251_literal::Utf8 Literal>
Cp1251Text operator""_item() {
    return Cp1251Text(operator""_cp1251<Literal>());
}

// The kit choices as the boxes show them.
const Cp1251Text kNet = "нет"_item;

}  // namespace

int ParamOfBox(int b) {
    // The stream boxes stand in the order the window shows the settings.
    if (b >= 0 && b < box::FirstKit) return StreamDisplayOrder[static_cast<size_t>(b)];
    if (box::IsKit(b)) return KitsParam;
    return -1;
}

// Searches the stream boxes for the inverse of ParamOfBox. P_Kits raises, because 32 boxes share
// it and no single one could be returned.
int BoxOfParam(int param) {
    for (int b = 0; b < box::FirstKit; ++b)
        if (ParamOfBox(b) == param) return b;
    throw std::invalid_argument("no box for parameter " + std::to_string(param));
}

std::string BoxName(int b) {
    static const char* stream[] = {"CB_Sync", "CB_Atten", "CB_Code", "CB_Signal", "CB_Loop", "CB_Quartz"};
    if (b >= 0 && b < box::FirstKit) return stream[b];
    if (box::IsKit(b)) {
        const int channel = b - box::FirstKit;
        // The name carries the channel in hexadecimal: box 37 is channel 31, "CB_1F". Channel 29
        // is spelled out because its name has a small d.
        return channel == 29 ? "CB_1d" : "CB_" + ByteToHex(static_cast<uint8_t>(channel));
    }
    if (b == box::Connect) return "CB_Connect";
    if (b == box::Version) return "CB_Version";
    throw std::invalid_argument("no box " + std::to_string(b));
}

const std::vector<Cp1251Text>& BoxItems(int b) {
    using Items = std::vector<Cp1251Text>;
    static const Items sync = {"ведомый"_item, "ведущий"_item};
    static const Items atten = {"-10 дБ"_item, "-43 дБ"_item};
    static const Items code = {"HDB3"_item, "AMI"_item};
    static const Items signal = {"прямая"_item, "инверсная"_item};
    static const Items loop = {kNet, "да"_item};
    static const Items quartz = {"16.384"_item, "12.288"_item};
    static const Items kits = {kNet, "ИК"_item, "ВК"_item, "ДКИ"_item};
    static const Items version = {"3.2"_item, "3.1"_item};
    static const Items none;
    switch (b) {
        case box::Sync: return sync;
        case box::Atten: return atten;
        case box::Code: return code;
        case box::Signal: return signal;
        case box::Loop: return loop;
        case box::Quartz: return quartz;
        case box::Version: return version;
        default: return box::IsKit(b) ? kits : none;
    }
}

int StartItem(int b) {
    if (b == box::Version) return 0;
    const int p = ParamOfBox(b);
    if (p < 0) return -1;
    static const ParamTable start = StartParams();
    const Parameter& param = start[static_cast<size_t>(p)];
    return ChoiceIndex(param, param.values.Get(box::IsKit(b) ? b - box::FirstKit : 0));
}

const std::array<int, 6 + KitCount>& CopyOrder() {
    static const auto order = [] {
        // Not the order of the box numbers: Code (2) comes before Atten (1). The port and version
        // boxes are left out, so they do not reach the table.
        std::array<int, 6 + KitCount> o{box::Sync, box::Code, box::Signal, box::Quartz, box::Atten, box::Loop};
        for (int channel = 0; channel < KitCount; ++channel) o[static_cast<size_t>(6 + channel)] = box::Kit(channel);
        return o;
    }();
    return order;
}

Completion Complete(const std::vector<Cp1251Text>& items, const Cp1251Text& typed, bool deleting) {
    if (deleting || typed.Empty()) return {};
    for (size_t i = 0; i < items.size(); ++i) {
        const Cp1251Text& item = items[i];
        if (item.Size() >= typed.Size() && SameTextIgnoringCase(item.Left(typed.Size()).Bytes(), typed.Bytes()))
            return {static_cast<int>(i), item, typed.Size()};
    }
    return {};
}

const PresetRule& RuleOf(Preset preset) {
    static constexpr PresetRule rules[] = {
        {Kit::IK, Kit::IK},   {Kit::VK, Kit::VK},   {Kit::IK, Kit::VK},
        {Kit::VK, Kit::IK},   {Kit::DKI, Kit::DKI}, {Kit::None, Kit::None},
    };
    return rules[static_cast<int>(preset)];
}

// For IKVK, channels 1 to 15 get IK and 17 to 31 get VK; 0 and 16 get None, as KeepsNoKit is asked
// before the half is chosen.
std::array<Kit, KitCount> PresetKits(Preset preset) {
    const PresetRule& rule = RuleOf(preset);
    std::array<Kit, KitCount> kits{};
    for (int channel = 0; channel < KitCount; ++channel)
        kits[static_cast<size_t>(channel)] =
            KeepsNoKit(channel) ? Kit::None : channel < KitCount / 2 ? rule.low : rule.high;
    return kits;
}

std::vector<std::string> MemoRecords(std::vector<std::string> shown) {
    if (!shown.empty() && shown.back().empty()) shown.pop_back();
    return shown;
}

std::string OfferedName(const std::string& lastChosen) {
#ifdef _WIN32
    const size_t folder = lastChosen.find_last_of("\\/");
#else
    const size_t folder = lastChosen.find_last_of('/');
#endif
    return folder == std::string::npos ? lastChosen : lastChosen.substr(folder + 1);
}

int PercentDone(int done, int total) { return total > 0 ? done * 100 / total : 0; }

}  // namespace vmtr
