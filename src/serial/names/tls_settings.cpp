/*
 * Converts certificate fingerprints between text and their 32 raw bytes. Parsing drops outer
 * blanks and one leading label, then reads pairs of hexadecimal digits, and throws
 * std::invalid_argument unless exactly 32 bytes come out. The port settings code runs the same
 * parser on a fingerprint it reads or saves, so the message ends up in its errors.
 */
#include "serial/names/tls_settings.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "serial/hex_text.h"

namespace vmtr {

namespace {

// `start` must be in lower case, as only `text` is lowered.
bool StartsWithNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace

CertificateFingerprint ParseFingerprint(const std::string& text) {
    const auto wrong = [&](const std::string& why) {
        return std::invalid_argument("not a SHA-256 fingerprint: " + text + ": " + why +
                                     " (give SHA256:AB:CD:... with 32 bytes, as 'openssl x509 -noout -fingerprint "
                                     "-sha256' prints them)");
    };
    std::string_view rest(text);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    for (const std::string_view prefix : {"sha256 fingerprint=", "sha256:", "sha256="})
        if (StartsWithNoCase(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    CertificateFingerprint bytes{};
    size_t count = 0;
    // Colons are skipped wherever they stand between pairs, so "AB:CD" and "ABCD" read the same;
    // one inside a pair, as in "A:B", is an error.
    for (size_t i = 0; i < rest.size();) {
        if (rest[i] == ':') {
            ++i;
            continue;
        }
        // The bounds test comes first and also catches a single digit left at the end.
        if (i + 1 >= rest.size() || HexValue(rest[i]) < 0 || HexValue(rest[i + 1]) < 0)
            throw wrong("'" + std::string(rest.substr(i, 2)) + "' is not a byte in hexadecimal");
        // Checked before the write, so a 33rd byte never lands past the array.
        if (count == bytes.size()) throw wrong("more than 32 bytes");
        bytes[count++] = static_cast<uint8_t>(HexValue(rest[i]) << 4 | HexValue(rest[i + 1]));
        i += 2;
    }
    if (count != bytes.size()) throw wrong(std::to_string(count) + " bytes, not 32");
    return bytes;
}

std::string FingerprintText(const CertificateFingerprint& fingerprint) { return HexText(fingerprint, ':'); }

}  // namespace vmtr
