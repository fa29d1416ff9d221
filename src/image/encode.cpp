/*
 * Turns a settings table into the 512 bytes that ImageToParams reads back. ParamsToImage works out
 * the flags, kit codes and extra bytes first, while RequireChoice or the size check can still
 * refuse the table, and only then writes them through the image's cursor. Flags go to offset 0,
 * kit blocks to 16 and extra records to 64.
 */
#include "image/image.h"
#include "text/cp1251.h"

namespace vmtr {

namespace {

// The choice a value stands for; a value that is none of its parameter's
// choices is never sent to the device.
int RequireChoice(const Parameter& entry, const std::string& value, const std::string& where) {
    const int choice = ChoiceIndex(entry, value);
    if (choice < 0)
        throw EncodeError("Value \"" + MessageText(value) + "\" of " + MessageText(where) + " is none of its choices");
    return choice;
}

}  // namespace

std::string ExtraBytes(const StringList& extraLines) {
    std::string bytes;
    for (const std::string& whole : extraLines.Items()) {
        std::string_view line = std::string_view(whole).substr(0, ShortStringLength);
        TokenScanner scanner(line);
        std::string token;
        // Filled by the scanner but not used: a token inside '<' and '>' gives its byte too.
        bool inside = false;
        while (scanner.Next(token, inside)) bytes += static_cast<char>(HexToByte(token));
    }
    return bytes;
}

void ParamsToImage(const ParamTable& params, DeviceImage& image) {
    // Everything is worked out before the image is touched, so that a refused
    // table leaves the image as it was.
    std::array<uint8_t, 2> flags = {0xFF, 0xFF};
    for (const FlagBit& bit : FlagBits) {
        const Parameter& entry = params[bit.param];
        // Choice 1 clears the parameter's bit and choice 0 leaves it set, as the decoder expects:
        // with mask 0x02, 0xFF becomes 0xFD.
        if (RequireChoice(entry, entry.values.Get(0), entry.name) == 1)
            flags[static_cast<size_t>(bit.byte)] &= static_cast<uint8_t>(~bit.mask);
    }

    const Parameter& kits = params[KitsParam];
    std::array<uint8_t, KitCount> codes{};
    for (int channel = 0; channel < KitCount; ++channel) {
        const int choice =
            RequireChoice(kits, kits.values.Get(channel), kits.name + " 0x" + ByteToHex(static_cast<uint8_t>(channel)));
        codes[static_cast<size_t>(channel)] = KitCodes[static_cast<size_t>(choice)];
    }

    const std::string extra = ExtraBytes(params[ExtraParam].values);
    // Without this check Put would raise only at offset 512, with the image already overwritten.
    if (extra.size() > static_cast<size_t>(ExtraCapacity))
        throw EncodeError("Extra records take " + std::to_string(extra.size()) +
                           " bytes; the image holds at most " + std::to_string(ExtraCapacity));

    // Bytes not written below stay 0xFF, and an 0xFF where a record would start ends the decoder's
    // loop.
    image.Erase();
    image.pos = 0;
    image.Put(flags[0]);
    image.Put(flags[1]);

    image.pos = KitBlockOffset;
    for (int channel = 0; channel < KitCount; ++channel) {
        if (channel % ChannelsPerGroup == 0) {
            image.Put(KitBlockStart0);
            image.Put(KitBlockStart1);
            image.Put(GroupMarker(channel / ChannelsPerGroup));
        }
        image.Put(codes[static_cast<size_t>(channel)]);
        if (channel % ChannelsPerGroup == ChannelsPerGroup - 1) image.Put(KitBlockEnd);
    }

    // Four blocks of 12 bytes from 16 have left the cursor at 64, so the records follow directly.
    for (char b : extra) image.Put(static_cast<uint8_t>(b));
}


}  // namespace vmtr
