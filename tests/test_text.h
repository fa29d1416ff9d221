// Test helpers: write cp1251 texts as readable UTF-8 literals.
#pragma once

#include <string>

#include "text/cp1251.h"

// cp1251 bytes of a UTF-8 literal.
inline std::string Cp(const std::string& utf8) { return vmtr::Cp1251FromUtf8(utf8); }
