// cp1251 texts written readably in the sources: "нет"_cp1251 is the bytes
// ED E5 F2, converted from the UTF-8 of the literal as the program is
// compiled. A literal holding a character other than ASCII, А..я, Ё or ё
// does not compile, so no text can lose a character on the way.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace vmtr {

namespace cp1251_literal {

// A string literal as a template argument.
template <size_t N>
struct Utf8 {
    char text[N];
    consteval Utf8(const char (&literal)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = literal[i];
    }
};

// Refused at compile time: the call of a function that is not consteval.
inline void NotInCp1251Literals() {}

template <size_t N>
struct Bytes {
    std::array<char, N> bytes{};
    size_t size = 0;
};

template <size_t N>
consteval Bytes<N> Convert(const Utf8<N>& utf8) {
    Bytes<N> out;
    for (size_t i = 0; i + 1 < N;) {
        const auto lead = static_cast<unsigned char>(utf8.text[i]);
        char32_t c = lead;
        if (lead >= 0x80) {
            if ((lead & 0xE0) != 0xC0 || i + 2 >= N) NotInCp1251Literals();
            c = (lead & 0x1F) << 6 | (static_cast<unsigned char>(utf8.text[i + 1]) & 0x3F);
            i += 2;
        } else {
            ++i;
        }
        unsigned char byte = 0;
        if (c < 0x80)
            byte = static_cast<unsigned char>(c);
        else if (c >= 0x410 && c <= 0x44F)  // А..я
            byte = static_cast<unsigned char>(0xC0 + (c - 0x410));
        else if (c == 0x401)  // Ё
            byte = 0xA8;
        else if (c == 0x451)  // ё
            byte = 0xB8;
        else
            NotInCp1251Literals();
        out.bytes[out.size++] = static_cast<char>(byte);
    }
    return out;
}

}  // namespace cp1251_literal

template <cp1251_literal::Utf8 Literal>
std::string operator""_cp1251() {
    static constexpr auto converted = cp1251_literal::Convert(Literal);
    return std::string(converted.bytes.data(), converted.size);
}

}  // namespace vmtr
