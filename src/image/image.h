// The 512-byte device image, its hex text and the token scanner.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/params.h"

namespace vmtr {

inline constexpr int ImageSize = 512;
inline constexpr int KitBlockOffset = 16;   // first kit block
inline constexpr int ExtraOffset = 64;      // first byte of the extra records
inline constexpr int ExtraCapacity = ImageSize - ExtraOffset;  // 448

// One device image with a byte cursor. Put and Next keep the cursor inside
// the 512 bytes: going past the end is a program fault and raises
// std::out_of_range rather than touching memory outside the image.
class DeviceImage {
public:
    int32_t pos = 0;
    std::array<uint8_t, ImageSize> bytes{};

    void Erase() { bytes.fill(0xFF); }
    void Put(uint8_t b);
    uint8_t Next();
};


// Two upper-case hex digits.
std::string ByteToHex(uint8_t b);

// A byte from the last two characters of `text`; any character that is not a
// hex digit (after folding a-z to A-Z) counts as 0.
uint8_t HexToByte(std::string_view text);

// Token number `number` (0 for the first) of `line`. Tokens are runs of
// '-', '.', digits, Latin letters and cp1251 А..я; '<' and '>' inside a run
// are dropped and switch the inside state on and off. Returns true when the
// token exists; `inside` is written only then, `token` always (empty when
// there is no such token).
bool GetToken(std::string_view line, int number, std::string& token, bool& inside);

// The tokens of a line one after another, as GetToken numbers them, in one
// pass: for callers that want every token.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view line) : line_(line) {}
    // The next token and its inside flag; false, with `token` empty and
    // `inside` untouched, when the line has no more.
    bool Next(std::string& token, bool& inside);

private:
    std::string_view line_;
    size_t at_ = 0;
    bool inside_ = false;
};

// Image flag bits: which bit of which flag byte each stream parameter owns.
struct FlagBit {
    int param;
    int byte;
    uint8_t mask;
};
inline constexpr std::array<FlagBit, 6> FlagBits = {{
    {SignalParam, 0, 0x01},
    {LoopbackParam, 0, 0x02},
    {QuartzParam, 1, 0x01},
    {CodeParam, 1, 0x02},
    {SensitivityParam, 1, 0x04},
    {SyncParam, 1, 0x10},
}};

// Kit codes by choice position in KitsParam.
inline constexpr std::array<uint8_t, 4> KitCodes = {0x00, 0x01, 0x04, 0x10};

inline constexpr uint8_t KitBlockStart0 = 0x83;
inline constexpr uint8_t KitBlockStart1 = 0x71;
inline constexpr uint8_t KitBlockEnd = 0xFF;
inline constexpr int KitBlockSize = 12;
inline constexpr int ChannelsPerGroup = 8;
inline constexpr int GroupCount = 4;
// Group marker: 0xA0 plus the group's first channel.
inline constexpr uint8_t GroupMarker(int group) {
    return static_cast<uint8_t>(0xA0 + group * ChannelsPerGroup);
}

// Raised when a table cannot be turned into an image.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes `params` into all 512 bytes of `image`: the one place that decides
// what may be sent to the device. Refuses (EncodeError, image unchanged) a
// stream or kit value that is none of its parameter's choices and extra
// lines that give more than 448 bytes.
void ParamsToImage(const ParamTable& params, DeviceImage& image);

// The bytes that the extra lines give, in order.
std::string ExtraBytes(const StringList& extraLines);

// Decodes `image` into `params`. Never reads outside the 512 bytes.
void ImageToParams(DeviceImage& image, ParamTable& params);

// The device image that the file at `path` holds. Raises FileError when
// the file cannot be read, and std::runtime_error ("a device image is 512
// bytes, this file has 511") when it holds anything but an image's bytes.
DeviceImage ReadImageFile(const std::string& path);
// The same of an image file's bytes, read already (ReadFileUpTo(path,
// ImageSize)).
DeviceImage ImageOfFileBytes(std::string_view bytes);

}  // namespace vmtr
