/*
 * Turns what a TLS handshake found wrong into the sentences the user reads, and matches
 * certificate names against the host. The cause builders only format text: the handshake code
 * decides which fault applies and passes in the names, dates or first bytes it kept. Text the
 * server chose goes through Printable before it is quoted.
 */
#include "serial/network/network_tls.h"

#include <algorithm>
#include <cctype>

#include "text/cp1251.h"

namespace vmtr {

// Without a '%', find gives npos and substr keeps the whole host; "fe80::1%eth0" becomes
// "fe80::1".
std::string CertificateHost(const std::string& host) { return host.substr(0, host.find('%')); }

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 0x7F can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool CertificateNamesHost(const std::vector<std::string>& dnsNames, const std::string& host) {
    return std::any_of(dnsNames.begin(), dnsNames.end(), [&](const std::string& name) {
        if (!name.starts_with("*.")) return SameNoCase(name, host);
        const size_t dot = host.find('.');
        // For "*.example.org", "rack7.example.org" matches from its first dot, while
        // "a.b.example.org" leaves ".b.example.org" and fails; an empty first label is refused.
        return dot != std::string::npos && dot > 0 && SameNoCase(std::string_view(host).substr(dot), name.substr(1));
    });
}

std::string WrongNameCause(const std::vector<std::string>& names, const std::string& host) {
    std::string listed;
    for (size_t i = 0; i < names.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + Printable(names[i]);
    if (listed.empty()) return "the server's certificate names no host, not " + CertificateHost(host);
    return "the server's certificate is for " + listed + ", not " + CertificateHost(host);
}

std::string ExpiredCause(const std::string& notAfter) { return "the server's certificate has expired (" + notAfter + ")"; }

std::string NotYetValidCause(const std::string& notBefore) {
    return "the server's certificate is not valid yet (from " + notBefore + ")";
}

std::string SelfSignedCause() {
    return std::string("the server's certificate is not trusted (self-signed; ") + tls_cause::NotTrustedAdvice + ")";
}

std::string UnknownIssuerCause(const std::string& issuer) {
    return "the server's certificate is not trusted (its issuer " + Printable(issuer) + " is not a CA trusted here; " +
           tls_cause::NotTrustedAdvice + ")";
}

std::string NotPinnedCause(const CertificateFingerprint& actual) {
    return "the server's certificate is not the one pinned (its SHA-256 fingerprint is " + FingerprintText(actual) + ")";
}

std::string NotTlsCause(std::span<const uint8_t> firstBytes) {
    // The empty check must come first, as front() on an empty span is undefined.
    if (!firstBytes.empty() && firstBytes.front() == 0xFF) return tls_cause::PlainTelnet;
    const std::string text(firstBytes.begin(), firstBytes.end());
    return "the server does not speak TLS on this port (it said \"" + Printable(text) + "\")";
}

}  // namespace vmtr
