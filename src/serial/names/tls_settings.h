// What a TLS connection to a serial server trusts and shows of itself:
// where the settings come from (vmtr-cli's options, the COM names' settings
// file) they are the same, and the line takes them as they are.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vmtr {

// The server's certificate is verified by one of two ways, and nothing is
// taken unverified: its chain against the CAs of `caFile` (or, with none,
// the system's trust store) with its name matching the host, or, pinned,
// its SHA-256 fingerprint alone (no name or expiry is then looked at).
struct TlsSettings {
    std::string caFile;       // PEM file of the CAs to trust; "" for the system's trust store
    std::string fingerprint;  // the pinned certificate's fingerprint as given (see ParseFingerprint); "" for none
    std::string certFile;     // the client's certificate, PEM (on Windows also a PFX file holding its key); "" for none
    std::string keyFile;      // its private key, PEM; "" with a PFX file

    bool operator==(const TlsSettings&) const = default;
};

using CertificateFingerprint = std::array<uint8_t, 32>;

// The SHA-256 fingerprint `text`: "SHA256:AB:CD:…", as openssl prints it
// ("sha256 Fingerprint=AB:CD:…"), or the 64 hexadecimal digits alone; any
// letter case, the colons between the bytes optional. Raises
// std::invalid_argument saying what is wrong.
CertificateFingerprint ParseFingerprint(const std::string& text);

// "AB:CD:…", as messages show a fingerprint.
std::string FingerprintText(const CertificateFingerprint& fingerprint);

}  // namespace vmtr
