// The configurator window's editable lists ("boxes") as the window's rules
// see them, whatever draws them: which boxes there are, the items each
// shows, what typing into one selects, and the kit presets.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/params.h"
#include "text/cp1251.h"

namespace vmtr {

// The boxes, by number: the stream settings in the order the window shows
// them, the 32 channel kits, the port choice and the hidden version choice.
namespace box {
inline constexpr int Sync = 0, Atten = 1, Code = 2, Signal = 3, Loop = 4, Quartz = 5;
inline constexpr int FirstKit = 6;  // FirstKit + channel
inline constexpr int Connect = FirstKit + KitCount;
inline constexpr int Version = Connect + 1;
inline constexpr int Count = Version + 1;
constexpr int Kit(int channel) { return FirstKit + channel; }
constexpr bool IsKit(int b) { return b >= FirstKit && b < FirstKit + KitCount; }
}  // namespace box

// Kit choices by their position among the kit choices of the table.
enum class Kit { None = 0, IK = 1, VK = 2, DKI = 3 };

// Channels 0 and 16 (00 and 10) take no kit from a preset and cannot be
// changed in the window: they keep "нет".
constexpr bool KeepsNoKit(int channel) { return channel == 0 || channel == 16; }

// The table entry a stream or kit box stands for; -1 for the port and the
// version choice.
int ParamOfBox(int b);
// The box of a stream parameter.
int BoxOfParam(int param);

// The box's name in the window ("CB_Sync", "CB_00" .. "CB_1F" with channel
// 29 "CB_1d", "CB_Connect", "CB_Version").
std::string BoxName(int b);

// The items a box shows, in order: the window's texts, which stand for the
// table's choices by position. The port choice's items come from the
// machine (PortChoices) and are not here.
const std::vector<Cp1251Text>& BoxItems(int b);

// The item a box shows when the window opens: the table's start value,
// the version 3.2; -1 for the port choice, whose items come from the
// machine.
int StartItem(int b);

// The order in which the window's choices are copied into the table, and
// the table shown in the window: synchronisation, line code, signalling,
// crystal, sensitivity, loopback, then the kits from channel 0 to 31.
const std::array<int, 6 + KitCount>& CopyOrder();

// What typing into a box gives. Typed text that is the beginning of an item
// (letter case ignored) selects the first such item and completes the text
// with the rest of it, selected; text that begins no item, and any
// deletion, selects no item and leaves the text as typed.
struct Completion {
    int item = -1;
    std::optional<Cp1251Text> text;  // the completed text; none: as typed
    size_t selectFrom = 0;           // the completed part begins here
};
Completion Complete(const std::vector<Cp1251Text>& items, const Cp1251Text& typed, bool deleting);

// The six kit presets.
enum class Preset { IK, VK, IKVK, VKIK, DKI, None };
struct PresetRule {
    Kit low, high;  // channels 0..15 and 16..31
};
const PresetRule& RuleOf(Preset preset);
// The kits a preset gives, channel by channel.
std::array<Kit, KitCount> PresetKits(Preset preset);

// The memo's records: the lines it shows, as it shows them, but for the
// empty line after a final line break (or of an empty memo), which is no
// line.
std::vector<std::string> MemoRecords(std::vector<std::string> shown);

// The name a file dialog offers: that of the file last chosen in it,
// without its folder ('/' or, on Windows, '\\' too ends a folder).
std::string OfferedName(const std::string& lastChosen);

// What the gauge writes on itself: the whole percent done.
int PercentDone(int done, int total);

}  // namespace vmtr
