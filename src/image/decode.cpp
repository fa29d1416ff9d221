#include "image/image.h"

namespace vmtr {

namespace {

bool AtEnd(const DeviceImage& image) { return image.pos >= ImageSize; }

int GroupOfMarker(uint8_t marker) {
    for (int group = 0; group < GroupCount; ++group)
        if (GroupMarker(group) == marker) return group;
    return -1;
}

void ApplyKitCode(Parameter& kits, int channel, uint8_t code) {
    for (size_t choice = 0; choice < KitCodes.size(); ++choice)
        if (KitCodes[choice] == code) {
            kits.values.Put(channel, kits.choices.Get(static_cast<int>(choice)));
            return;
        }
    // any other code leaves the channel as it was
}

// A kit block after its three start bytes. A block cut by the end of the
// image sets the channels whose codes are there.
void ReadKitBlock(DeviceImage& image, Parameter& kits, int group) {
    for (int k = 0; k < ChannelsPerGroup && !AtEnd(image); ++k)
        ApplyKitCode(kits, group * ChannelsPerGroup + k, image.Next());
    if (!AtEnd(image)) image.Next();  // block end byte, whatever its value
}

// An extra record: its start bytes, then (b1 div 16) + 1 further bytes, as
// many of them as the image holds.
void ReadExtraRecord(DeviceImage& image, Parameter& extra, const std::string& startBytes) {
    std::string entry;
    for (char b : startBytes) entry += ByteToHex(static_cast<uint8_t>(b)) + " ";
    int further = static_cast<uint8_t>(startBytes[1]) / 16 + 1;
    for (int k = 0; k < further && !AtEnd(image); ++k) entry += ByteToHex(image.Next()) + " ";
    extra.values.Add(std::move(entry));
}

}  // namespace

void ImageToParams(DeviceImage& image, ParamTable& params) {
    params[ExtraParam].values.Clear();

    image.pos = 0;
    const std::array<uint8_t, 2> flags = {image.Next(), image.Next()};
    for (const FlagBit& bit : FlagBits) {
        Parameter& entry = params[bit.param];
        bool set = flags[static_cast<size_t>(bit.byte)] & bit.mask;
        entry.values.Put(0, entry.choices.Get(set ? 0 : 1));
    }

    image.pos = KitBlockOffset;
    while (image.pos < ImageSize - 1) {
        std::string start;
        start += static_cast<char>(image.Next());
        if (static_cast<uint8_t>(start[0]) == 0xFF) break;
        start += static_cast<char>(image.Next());
        if (!AtEnd(image)) start += static_cast<char>(image.Next());

        int group = start.size() == 3 && static_cast<uint8_t>(start[0]) == KitBlockStart0 &&
                            static_cast<uint8_t>(start[1]) == KitBlockStart1
                        ? GroupOfMarker(static_cast<uint8_t>(start[2]))
                        : -1;
        if (group >= 0)
            ReadKitBlock(image, params[KitsParam], group);
        else
            ReadExtraRecord(image, params[ExtraParam], start);
    }
}


}  // namespace vmtr
