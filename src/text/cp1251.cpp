/*
 * Translates text between cp1251 bytes, UTF-8 and UTF-16, one character at a time through Unicode
 * code points. CharOf and ByteOf are the two directions of one table; DecodeUtf8 and DecodeUtf16
 * read a character and report its length, and AppendUtf8 and AppendUtf16 write one. The public
 * converters are loops that join a reader to a writer and step on by the reported length, so a
 * reader must never report zero. They differ mainly in what they do with input that is ill-formed
 * or has no cp1251 byte: replace it, stop at it, count it or escape it.
 */
#include "text/cp1251.h"

#include <array>
#include <cstdio>
#include <unordered_map>

namespace vmtr {

namespace {

// Characters of the bytes 0x80..0xBF; 0xC0..0xFF are А..я, U+0410..U+044F.
constexpr std::array<char16_t, 64> kHighHalf = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',  // 80
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',  // 88
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',  // 90
    u'\u0098', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',  // 98
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',  // A0
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',  // A8
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',  // B0
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',  // B8
};

// Gives a character for every byte value, so callers need no failure path. 0xC0 gives U+0410 and
// 0xFF gives U+044F.
char16_t CharOf(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHighHalf[byte - 0x80];
}

// The byte of a character, or nothing.
std::optional<char> ByteOf(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    // Ё and ё lie outside this run of code points; they are found through the table, at 0xA8 and
    // 0xB8.
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    // The inverse of kHighHalf, built on the first call that gets this far and kept after that.
    // Deriving it from the same array keeps both directions in step.
    static const std::unordered_map<char32_t, char> high = [] {
        std::unordered_map<char32_t, char> map;
        for (size_t i = 0; i < kHighHalf.size(); ++i) map.emplace(kHighHalf[i], static_cast<char>(0x80 + i));
        return map;
    }();
    const auto found = high.find(c);
    if (found == high.end()) return std::nullopt;
    return found->second;
}

// Does not check `c`: the caller must pass a code point up to U+10FFFF that is no surrogate.
// U+0416 takes the two-byte branch: 0xC0 | 0x10 and 0x80 | 0x16 give D0 96.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // What remains fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, which gives
        // D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Lies above U+10FFFF, so it can't be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The character at `at` of a UTF-8 text, and its length in bytes; kInvalid
// and length 1 for a byte that begins no well-formed character.
char32_t DecodeUtf8(std::string_view text, size_t at, size_t& length) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
    // tests below would fail.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Stands for every failing return below, so a broken sequence costs only its first byte and
    // decoding resumes at the next one.
    length = 1;
    if (lead < 0x80) return lead;
    size_t need;
    char32_t c;
    char32_t least;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a character;
    // both end up as invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return kInvalid;
    }
    // `at + need` is the index of the last byte wanted, so it must lie inside the text before the
    // loop reads it.
    if (at + need >= text.size()) return kInvalid;  // cut short by the end
    for (size_t i = 1; i <= need; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return kInvalid;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
    // the surrogate U+D800; F4 90 80 80 to 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
    length = need + 1;
    return c;
}

// The character at `at` of a UTF-16 text, and its length in units;
// U+FFFD for a lone surrogate.
char32_t DecodeUtf16(std::u16string_view text, size_t at, size_t& length) {
    const char16_t unit = text[at];
    length = 1;
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
        length = 2;
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    }
    // Only unpaired surrogates get here, with length 1, so the unit after a lone one is still read
    // in its own right.
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0xFFFD;
    return unit;
}

}  // namespace

std::string Utf8FromCp1251(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (char b : cp1251) AppendUtf8(out, CharOf(static_cast<unsigned char>(b)));
    return out;
}

std::u16string Utf16FromCp1251(std::string_view cp1251) {
    std::u16string out;
    out.reserve(cp1251.size());
    // Each character of the table fits one UTF-16 unit, so the result has as many units as the
    // input has bytes.
    for (char b : cp1251) out += CharOf(static_cast<unsigned char>(b));
    return out;
}

std::string Cp1251FromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const char32_t c = DecodeUtf8(utf8, at, length);
        out += c == kInvalid ? '?' : ByteOf(c).value_or('?');
    }
    return out;
}

std::string Cp1251FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    // A surrogate pair without a cp1251 byte gives one '?', since both its units are consumed
    // together; a lone surrogate gives one too, by way of U+FFFD.
    for (size_t at = 0, length = 0; at < utf16.size(); at += length) out += ByteOf(DecodeUtf16(utf16, at, length)).value_or('?');
    return out;
}

std::string Cp1251FromUtf8Strict(std::string_view utf8, std::optional<Unmapped>& unmapped) {
    std::string out;
    out.reserve(utf8.size());
    // Clears what an earlier call may have left: a caller tells success by `unmapped` being empty,
    // as the returned text holds the converted beginning even on failure.
    unmapped.reset();
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const char32_t c = DecodeUtf8(utf8, at, length);
        const std::optional<char> byte = c == kInvalid ? std::nullopt : ByteOf(c);
        if (!byte) {
            unmapped = Unmapped{at, c, std::string(utf8.substr(at, length))};
            return out;
        }
        out += *byte;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t at = 0, length = 0; at < text.size(); at += length)
        if (DecodeUtf8(text, at, length) == kInvalid) return false;
    return true;
}

Utf8Reading ReadAsUtf8(std::string_view text) {
    Utf8Reading reading;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        if (DecodeUtf8(text, at, length) != kInvalid) {
            // Adds 1 for a longer character and 0 for ASCII. The bytes 41 D0 B6 FF give multiByte
            // 1, invalid 1 and firstInvalid 3.
            reading.multiByte += length > 1;
        } else if (reading.invalid++ == 0) {
            reading.firstInvalid = at;
        }
    }
    return reading;
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: no character takes more UTF-16 units than UTF-8 bytes, and an invalid
    // byte becomes a single unit.
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const char32_t c = DecodeUtf8(utf8, at, length);
        AppendUtf16(out, c == kInvalid ? 0xFFFD : c);
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 2);
    // DecodeUtf16 has already turned lone surrogates into U+FFFD, so AppendUtf8 gets only code
    // points it can encode.
    for (size_t at = 0, length = 0; at < utf16.size(); at += length) AppendUtf8(out, DecodeUtf16(utf16, at, length));
    return out;
}

namespace {

// `utf8` with each byte that begins no character, and with `controls` each
// control character (C0, DEL, C1), written as \x and two hex digits of its
// bytes.
std::string Escaped(std::string_view utf8, bool controls) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const char32_t c = DecodeUtf8(utf8, at, length);
        // C1 controls are tested as decoded characters, not as bytes, because 0x80 to 0x9F also
        // occur as continuation bytes of ordinary letters. U+0085 is stored as C2 85 and comes out
        // as \xc2\x85.
        const bool escape = c == kInvalid || (controls && (c < 0x20 || (c >= 0x7F && c <= 0x9F)));
        if (!escape) {
            out.append(utf8.substr(at, length));
            continue;
        }
        for (size_t i = at; i < at + length; ++i) {
            char escaped[8];
            // The cast keeps the value to two hex digits; a negative char would be widened and
            // print as more.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(utf8[i]));
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::string Printable(std::string_view utf8) { return Escaped(utf8, true); }

std::string WithInvalidBytesEscaped(std::string_view text) { return Escaped(text, false); }

// Only NUL is rewritten; other control characters pass through, unlike in Printable.
std::string MessageText(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (char b : cp1251) {
        if (b == '\0')
            out += "\\0";
        else
            AppendUtf8(out, CharOf(static_cast<unsigned char>(b)));
    }
    return out;
}

std::string ToUtf8(const Cp1251Text& text) { return Utf8FromCp1251(text.Bytes()); }

Cp1251Text ToCp1251(std::string_view utf8) { return Cp1251Text(Cp1251FromUtf8(utf8)); }

}  // namespace vmtr
