// Texts crossing between the core (cp1251 bytes, UTF-8 messages and paths)
// and the wide-character calls of Windows, whose wchar_t is UTF-16.
#pragma once

#include <string>

#include "os/wide.h"  // UTF-8 paths and messages: Wide, Utf8
#include "text/cp1251.h"

namespace vmtr {

inline std::wstring WideFromCp1251(const std::string& bytes) {
    const std::u16string text = Utf16FromCp1251(bytes);
    return {text.begin(), text.end()};
}

inline std::string Cp1251FromWide(const std::wstring& text) {
    return Cp1251FromUtf16(std::u16string(text.begin(), text.end()));
}

}  // namespace vmtr
