// The one crossing between the cp1251 bytes that the device, the files and
// the parameter table hold and the Unicode texts of terminals, windows and
// file names. Standard C++ only, the same on every system.
//
// Every byte has a character: 0x98, which cp1251 leaves unassigned, stands
// for U+0098, as the Windows code page and Qt decode it, so that any bytes
// survive the round trip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vmtr {

// A cp1251 text where UTF-8 texts are kept too (the configurator's rules,
// between the table and the window): a type of its own, so that one is
// never taken for the other; only ToUtf8 and ToCp1251 cross. The core keeps
// its cp1251 texts as plain bytes.
class Cp1251Text {
public:
    Cp1251Text() = default;
    explicit Cp1251Text(std::string bytes) : bytes_(std::move(bytes)) {}
    const std::string& Bytes() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }
    size_t Size() const { return bytes_.size(); }
    // The first `count` characters (each a byte), and the rest.
    Cp1251Text Left(size_t count) const { return Cp1251Text(bytes_.substr(0, count)); }
    Cp1251Text From(size_t at) const { return Cp1251Text(bytes_.substr(at)); }
    friend bool operator==(const Cp1251Text&, const Cp1251Text&) = default;

private:
    std::string bytes_;
};
std::string ToUtf8(const Cp1251Text& text);
// A character that cp1251 lacks becomes '?' (Cp1251FromUtf8).
Cp1251Text ToCp1251(std::string_view utf8);

// UTF-8 text of cp1251 bytes.
std::string Utf8FromCp1251(std::string_view cp1251);
// UTF-16 text of cp1251 bytes (QString, the wide-character Win32 calls).
std::u16string Utf16FromCp1251(std::string_view cp1251);

// cp1251 bytes of a text; a character that cp1251 lacks becomes '?': a
// separator for the token reader and, unlike the 0x1A that some encoders
// write for it, harmless in a file. Invalid UTF-8 counts one '?' a byte.
std::string Cp1251FromUtf8(std::string_view utf8);
std::string Cp1251FromUtf16(std::u16string_view utf16);

// A character of a UTF-8 text that cp1251 lacks: where it is and what it is.
struct Unmapped {
    size_t offset;          // byte offset in the UTF-8 text
    char32_t character;
    std::string utf8;       // the character itself
};
// cp1251 bytes of a UTF-8 text, or the first character cp1251 lacks.
// `utf8` must be valid UTF-8 (IsValidUtf8).
std::string Cp1251FromUtf8Strict(std::string_view utf8, std::optional<Unmapped>& unmapped);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// How `text` reads as UTF-8: how many of its characters take more than one
// byte, how many of its bytes begin no well-formed character, and where the
// first of those lies. A UTF-8 text with a damaged byte has many of the
// first and few of the second; cp1251 text the other way round, since each
// of its letters (0xC0 to 0xFF) begins no character there.
struct Utf8Reading {
    size_t multiByte = 0;
    size_t invalid = 0;
    size_t firstInvalid = 0;  // the offset of the first invalid byte, when there is one
};
Utf8Reading ReadAsUtf8(std::string_view text);

// UTF-8 and UTF-16 of the same text: Windows names files in UTF-16, the
// program in UTF-8. Ill-formed input becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view utf16);

// A text from outside the program (a USB device's maker, product and
// serial strings, a device's name) as a terminal or a window may show it:
// each control character (C0, DEL, C1) and each byte that begins no UTF-8
// character is written as \x and two hex digits of its bytes ("\x1b"), so
// that none can clear, retitle or move a terminal's screen. The rest stays
// as it is.
std::string Printable(std::string_view utf8);

// `text` with each byte that begins no UTF-8 character written as Printable
// writes it ("caf\xe9"), and everything else as it is: a file name of any
// bytes in a text that must be UTF-8 (JSON), which escapes control
// characters in its own way.
std::string WithInvalidBytesEscaped(std::string_view text);

// Messages. Every text the program raises is UTF-8; a cp1251 text from the
// table or a file enters a message through this, which also writes a NUL
// byte as "\0", so that a message is never cut short at it.
std::string MessageText(std::string_view cp1251);

}  // namespace vmtr
