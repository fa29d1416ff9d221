// GetToken and HexToByte on any line. The tokens that GetToken finds are
// checked against a plain second reading of the line: a token is a run of
// token characters ('-', '.', digits, Latin letters, cp1251 letters), the
// marks '<' and '>' inside it are dropped and set the inside state, and any
// other character ends it. HexToByte reads the last two characters only,
// checked against the C library's reading of them.
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "image/image.h"

using namespace vmtr;

namespace {

struct Token {
    std::string text;
    bool inside = false;
};

bool IsTokenChar(unsigned char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c >= 0xC0;
}

std::vector<Token> TokensOf(std::string_view line) {
    std::vector<Token> tokens;
    bool inside = false, inRun = false;
    for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '<' || c == '>') {
            inside = c == '<';
        } else if (IsTokenChar(c)) {
            if (!inRun) tokens.emplace_back();
            inRun = true;
            tokens.back().text += ch;
            tokens.back().inside = inside;
        } else {
            inRun = false;
        }
    }
    return tokens;
}

// HexToByte read another way: the last two characters, any that is not a
// hexadecimal digit taken as 0, through the C library.
int LastTwoAsHex(std::string_view line) {
    std::string lastTwo = "00";
    for (size_t k = 0; k < 2 && k < line.size(); ++k) {
        const char c = line[line.size() - 1 - k];
        if (std::isxdigit(static_cast<unsigned char>(c))) lastTwo[1 - k] = c;
    }
    return static_cast<int>(std::strtol(lastTwo.c_str(), nullptr, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const std::vector<Token> expected = TokensOf(line);
    for (size_t n = 0; n <= expected.size(); ++n) {
        std::string token = "before";
        const bool insideBefore = n % 2 == 0;
        bool inside = insideBefore;
        const bool found = GetToken(line, static_cast<int>(n), token, inside);
        FUZZ_CHECK(found == (n < expected.size()));
        if (found) {
            FUZZ_CHECK(token == expected[n].text);
            FUZZ_CHECK(inside == expected[n].inside);
        } else {
            // past the last token: an empty token, the inside flag untouched
            FUZZ_CHECK(token.empty());
            FUZZ_CHECK(inside == insideBefore);
        }
    }

    FUZZ_CHECK(HexToByte(line) == LastTwoAsHex(line));
    return 0;
}
