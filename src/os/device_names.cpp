// The names that Windows keeps for devices: a pure rule of text, so that
// it is the same, and tested, on every system.
#include "os/fileio.h"

#include <algorithm>
#include <array>

namespace vmtr {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Equal but for the letter case of A to Z, as Windows compares these names.
bool SameLetters(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
}

// Whether `name`, a last name without its extension and trailing blanks,
// is one that Windows keeps for a device.
bool IsKeptName(std::string_view name) {
    constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(kFixed.begin(), kFixed.end(), [&](std::string_view kept) { return SameLetters(name, kept); }))
        return true;
    if (name.size() < 4 || (!SameLetters(name.substr(0, 3), "COM") && !SameLetters(name.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = name.substr(3);
    // A digit, or a superscript one, two or three (UTF-8 of U+00B9, U+00B2, U+00B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Whether a path in the device namespace (\\?\, \\.\ or NT's \??\) is one
// the program forms for a long name: \\?\X:\... or \\?\UNC\server\...
bool IsLongFileName(std::string_view path) {
    if (!path.starts_with(R"(\\?\)") && !path.starts_with(R"(\??\)")) return false;
    const std::string_view rest = path.substr(4);
    return (rest.size() >= 3 && IsLetter(rest[0]) && rest[1] == ':' && rest[2] == '\\') ||
           (rest.size() >= 4 && SameLetters(rest.substr(0, 4), R"(UNC\)"));
}

}  // namespace

bool IsWindowsDeviceName(std::string_view path, FileUse use) {
    // \\.\COM1, \\.\PhysicalDrive0, \\?\GLOBALROOT\...: slashes count as
    // backslashes there, as Windows reads them.
    const bool deviceSpace = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                             (path[2] == '.' || path[2] == '?') && IsSeparator(path[3]);
    if ((deviceSpace || path.starts_with(R"(\??\)")) && !IsLongFileName(path)) return true;
    if (use == FileUse::WriteOrDiscard && SameLetters(path, "NUL")) return false;
    const size_t separator = path.find_last_of("\\/");
    std::string_view name = path.substr(separator == std::string_view::npos ? 0 : separator + 1);
    if (separator == std::string_view::npos && name.size() >= 2 && IsLetter(name[0]) && name[1] == ':')
        name.remove_prefix(2);  // C:COM1, in drive C's current folder
    // Windows reads COM1.txt, COM1 .txt, COM1., "COM1 " and COM1:x as COM1.
    name = name.substr(0, name.find_first_of(".:"));
    while (name.ends_with(' ')) name.remove_suffix(1);
    return IsKeptName(name);
}

}  // namespace vmtr
