/*
 * Carries text between UTF-8 and UTF-16 by copying it through std::u16string, and words system
 * error codes by the same route.
 */
#include "os/wide.h"

#include <windows.h>

#include "text/cp1251.h"

namespace vmtr {

// wchar_t is Windows' UTF-16 code unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::string_view utf8) {
    const std::u16string text = Utf16FromUtf8(utf8);
    return {text.begin(), text.end()};
}

std::string Utf8(std::wstring_view wide) { return Utf8FromUtf16(std::u16string(wide.begin(), wide.end())); }

std::string SystemErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // Inserts such as %1 stay as written, since no arguments are passed to fill them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    for (const WORD language : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)}) {
        // ALLOCATE_BUFFER makes the call store a new buffer's address in `buffer`, hence the cast.
        length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length) break;
    }
    if (!length) return "error " + std::to_string(code);
    // The text is copied out first, as LocalFree ends the buffer's life.
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return Utf8(text);
}

}  // namespace vmtr
