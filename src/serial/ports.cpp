#include "serial/ports.h"

#include <algorithm>
#include <cctype>

namespace vmtr {

std::string ComName(int number) { return "COM" + std::to_string(number); }

std::optional<int> ComNumber(const std::string& given) {
    std::string digits = given;
    if (given.size() >= 3 && std::equal(given.begin(), given.begin() + 3, "COM",
                                        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
        digits = given.substr(3);
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(digits);
}

}  // namespace vmtr
