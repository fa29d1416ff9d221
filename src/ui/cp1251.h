// The one crossing between the core's cp1251 bytes and the window's text.
#pragma once

#include <QString>
#include <string>

namespace vmtr {

QString FromCp1251(const std::string& bytes);
// Characters that cp1251 lacks become '?': a separator for the token reader,
// and unlike the 0x1A that encoders write for them, harmless in a file.
std::string ToCp1251(const QString& text);

}  // namespace vmtr
