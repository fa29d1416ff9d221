// Windows: the program's UTF-8 texts and the UTF-16 of Windows' own calls,
// and the system's words for an error code.
#pragma once

#include <string>
#include <string_view>

namespace vmtr {

// UTF-16 of a UTF-8 text (paths, names) for the wide-character calls.
std::wstring Wide(std::string_view utf8);
// UTF-8 of what a wide-character call gave.
std::string Utf8(std::wstring_view wide);

// Windows' own sentence for an error code (GetLastError), "Access is
// denied.", without its line end: in English where Windows has it, as the
// messages it ends are; else in the user's language.
std::string SystemErrorText(unsigned long code);

}  // namespace vmtr
