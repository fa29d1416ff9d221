#include "utf8.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vmtr {

namespace {

// Converts byte by byte through iconv, so that one unconvertible character
// costs one '?' and never the rest of the text.
std::string Convert(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter from ") + from);
    std::string out;
    char buffer[16];
    size_t at = 0;
    while (at < text.size()) {
        // One character of the source: one byte of cp1251, 1 to 4 of UTF-8.
        size_t length = 1;
        char* in = const_cast<char*>(text.data() + at);
        for (;; ++length) {
            char* src = in;
            size_t srcLeft = length;
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            if (rc != static_cast<size_t>(-1)) {
                out.append(buffer, static_cast<size_t>(dst - buffer));
                break;
            }
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (errno != EINVAL || at + length >= text.size() || length == 4) {
                out += '?';
                break;
            }
        }
        at += length;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Utf8FromCp1251(const std::string& cp1251) { return Convert("UTF-8", "CP1251", cp1251); }

std::string Cp1251FromUtf8(const std::string& utf8) { return Convert("CP1251", "UTF-8", utf8); }

}  // namespace vmtr
