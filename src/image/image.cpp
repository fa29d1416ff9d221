#include "image/image.h"

namespace vmtr {

T_Data Image;

void T_Data::Put(uint8_t b) {
    if (Pos < 0 || Pos >= ImageSize) throw std::out_of_range("image write outside 512 bytes");
    Buf[static_cast<size_t>(Pos++)] = b;
}

uint8_t T_Data::Next() {
    if (Pos < 0 || Pos >= ImageSize) throw std::out_of_range("image read outside 512 bytes");
    return Buf[static_cast<size_t>(Pos++)];
}

namespace {
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    size_t at = kHexDigits.find(c);
    return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

enum class CharClass { Token, Open, Close, Separator };

CharClass Classify(unsigned char c) {
    if (c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z') || c >= 0xC0)
        return CharClass::Token;
    if (c == '<') return CharClass::Open;
    if (c == '>') return CharClass::Close;
    return CharClass::Separator;
}
}  // namespace

std::string ByteToHex(uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]}; }

uint8_t HexToByte(std::string_view text) {
    int value = 0;
    if (text.size() >= 2) value += 16 * HexValue(text[text.size() - 2]);
    if (!text.empty()) value += HexValue(text.back());
    return static_cast<uint8_t>(value);
}

bool GetToken(std::string_view line, int number, std::string& token, bool& inside) {
    std::string found;
    int counter = 0;
    bool insideNow = false;
    bool newToken = true;
    bool insideAtToken = false;
    for (char ch : line) {
        switch (Classify(static_cast<unsigned char>(ch))) {
            case CharClass::Token:
                if (newToken) {
                    ++counter;
                    newToken = false;
                }
                if (counter - 1 == number) {
                    found += ch;
                    insideAtToken = insideNow;
                }
                break;
            case CharClass::Open: insideNow = true; break;
            case CharClass::Close: insideNow = false; break;
            case CharClass::Separator: newToken = true; break;
        }
        if (counter - 1 > number) break;  // the wanted token is complete
    }
    token = std::move(found);
    if (token.empty()) return false;
    inside = insideAtToken;
    return true;
}

}  // namespace vmtr
