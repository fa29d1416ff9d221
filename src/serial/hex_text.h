// Bytes as messages show them: two upper-case hexadecimal digits each,
// with a separator between ("00 25 80", "AB:CD").
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vmtr {

inline std::string HexText(std::span<const uint8_t> bytes, char separator) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t b : bytes) {
        if (!text.empty()) text += separator;
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

}  // namespace vmtr
