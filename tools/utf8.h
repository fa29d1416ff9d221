// cp1251 to UTF-8 for terminal output of the command-line tools.
#pragma once

#include <string>

namespace vmtr {

// UTF-8 text of cp1251 bytes; a byte without a character (0x98) becomes '?'.
std::string Utf8FromCp1251(const std::string& cp1251);

// cp1251 bytes of UTF-8 text; characters cp1251 lacks become '?'.
std::string Cp1251FromUtf8(const std::string& utf8);

}  // namespace vmtr
