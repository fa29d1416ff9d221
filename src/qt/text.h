// Texts crossing between the configurator (UTF-8) and Qt.
#pragma once

#include <QString>
#include <string>

namespace vmtr {

inline QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace vmtr
