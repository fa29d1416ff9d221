/*
 * Gives the encoder and decoder their bounds-checked access to the image, and turns text into
 * tokens and tokens into bytes. TokenScanner walks a line once, looking up the class of a
 * character in a table built at compile time, and GetToken runs a fresh scanner up to the wanted
 * number. An image file's bytes become a DeviceImage only when there are exactly 512 of them.
 */
#include "image/image.h"

#include <algorithm>

#include "os/fileio.h"

namespace vmtr {


void DeviceImage::Put(uint8_t b) {
    // The cursor may rest at 512 after the last byte; only a further access raises.
    if (pos < 0 || pos >= ImageSize) throw std::out_of_range("image write outside 512 bytes");
    bytes[static_cast<size_t>(pos++)] = b;
}

uint8_t DeviceImage::Next() {
    if (pos < 0 || pos >= ImageSize) throw std::out_of_range("image read outside 512 bytes");
    return bytes[static_cast<size_t>(pos++)];
}

DeviceImage ReadImageFile(const std::string& path) { return ImageOfFileBytes(ReadFileUpTo(path, ImageSize)); }

DeviceImage ImageOfFileBytes(std::string_view bytes) {
    if (bytes.size() != static_cast<size_t>(ImageSize))
        throw std::runtime_error("a device image is 512 bytes, this file has " +
                                 (bytes.size() > ImageSize ? "more" : std::to_string(bytes.size())));
    DeviceImage image;
    std::copy(bytes.begin(), bytes.end(), image.bytes.begin());
    return image;
}

namespace {
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    size_t at = kHexDigits.find(c);
    return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

enum class CharClass { Token, Open, Close, Separator };

constexpr CharClass ClassOf(unsigned char c) {
    // From 0xC0 up cp1251 holds А..я; Ё (0xA8) and ё (0xB8) lie below and separate tokens.
    if (c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z') || c >= 0xC0)
        return CharClass::Token;
    if (c == '<') return CharClass::Open;
    if (c == '>') return CharClass::Close;
    return CharClass::Separator;
}

// Worked out once, at compile time: the scanner looks a class up instead of
// testing each character against the ranges, which keeps it cheap where it
// runs per token (the encoder, the file reader, the fuzz targets).
constexpr auto kCharClasses = [] {
    std::array<CharClass, 256> classes{};
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int c = 0; c < 256; ++c) classes[static_cast<size_t>(c)] = ClassOf(static_cast<unsigned char>(c));
    return classes;
}();

CharClass Classify(unsigned char c) { return kCharClasses[c]; }
}  // namespace

std::string ByteToHex(uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]}; }

// "1A2" gives 16 * 10 + 2 = 0xA2, "7" gives 7 and empty text gives 0. The sum is at most 255, so
// the cast loses nothing.
uint8_t HexToByte(std::string_view text) {
    int value = 0;
    if (text.size() >= 2) value += 16 * HexValue(text[text.size() - 2]);
    if (!text.empty()) value += HexValue(text.back());
    return static_cast<uint8_t>(value);
}

// Brackets do not end a run, and `inside` keeps the state at the token's last character: "AB<CD>
// 5" gives "ABCD" inside, then "5" outside. The state lasts between calls, so both tokens of "<1
// 2>" are inside.
bool TokenScanner::Next(std::string& token, bool& inside) {
    token.clear();
    bool inRun = false;
    for (; at_ < line_.size(); ++at_) {
        const char ch = line_[at_];
        switch (Classify(static_cast<unsigned char>(ch))) {
            case CharClass::Token:
                token += ch;
                inside = inside_;
                inRun = true;
                break;
            case CharClass::Open: inside_ = true; break;
            case CharClass::Close: inside_ = false; break;
            case CharClass::Separator:
                if (inRun) return true;
                break;
        }
    }
    return inRun;
}

bool GetToken(std::string_view line, int number, std::string& token, bool& inside) {
    TokenScanner scanner(line);
    // A local flag, so that passing earlier tokens does not write the caller's `inside`.
    bool foundInside = false;
    for (int n = 0; scanner.Next(token, foundInside); ++n)
        if (n == number) {
            inside = foundInside;
            return true;
        }
    return false;  // `token` is empty
}

}  // namespace vmtr
