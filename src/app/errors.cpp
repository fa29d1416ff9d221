#include "app/errors.h"

#include "text/cp1251.h"

namespace vmtr {

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

namespace {

// The lower-case letter of a Latin or Cyrillic capital, as the system's
// own lower-casing gives it; any other character as it is.
char16_t LowerCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= u'\u0410' && c <= u'\u042F') return static_cast<char16_t>(c + 0x20);  // А..Я
    if (c >= u'\u0400' && c <= u'\u040F') return static_cast<char16_t>(c + 0x50);  // Ѐ..Џ, Ё among them
    return c;
}

}  // namespace

std::string TitleOfProgram(const std::string& programPath) {
    std::string name = programPath.substr(programPath.find_last_of("\\/") + 1);
    name = name.substr(0, name.find('.'));
    std::u16string wide = Utf16FromUtf8(name);
    for (size_t i = 1; i < wide.size(); ++i) wide[i] = LowerCase(wide[i]);
    return Utf8FromUtf16(wide);
}

}  // namespace vmtr
