// Texts crossing between the core (cp1251 bytes, UTF-8 messages) and Qt.
#pragma once

#include <QString>
#include <string>

#include "text/cp1251.h"

namespace vmtr {

inline QString FromCp1251(const std::string& bytes) { return QString::fromStdU16String(Utf16FromCp1251(bytes)); }
inline std::string ToCp1251(const QString& text) { return Cp1251FromUtf16(text.toStdU16String()); }
inline QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace vmtr
