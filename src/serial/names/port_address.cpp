/*
 * Turns the text a user gives for a port into a COM number or a checked network address. The
 * scheme tests come first: they tell callers such as ResolvePort whether text belongs to the
 * network parser, and COM numbers are tried only after that. The network parser then takes the
 * text apart from left to right, scheme, host and port, and throws at the first part that is
 * wrong, so an address it returns has a kind, a host and a port. Nothing here opens or looks up
 * anything.
 */
#include "serial/names/port_address.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "text/cp1251.h"

namespace vmtr {

std::string ComName(int number) { return "COM" + std::to_string(number); }

std::optional<int> ComNumber(const std::string& given) {
    // The prefix is optional, so "com7" and "7" both give 7. "COM" alone leaves no digits and
    // gives nothing.
    std::string digits = given;
    if (given.size() >= 3 && std::equal(given.begin(), given.begin() + 3, "COM",
                                        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
        digits = given.substr(3);
    // Two digits at most keep the result within 99 and std::stoi free of overflow. Refusing a
    // leading zero rules out COM0 and a second spelling such as "COM07".
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(digits);
}

namespace {

// Only `text` is lowered, so `scheme` must be in lower case already.
bool StartsWithScheme(const std::string& text, const char* scheme) {
    const std::string_view want(scheme);
    return text.size() >= want.size() && std::equal(want.begin(), want.end(), text.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsHostNameCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Character(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
// A zone names an interface ("eth0", "enp3s0.100") or its number.
bool IsZoneCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// fe80::/10: an address that means something only on one link, and so
// needs the interface it is on.
bool IsLinkLocal(std::string_view ipv6) {
    const size_t colon = ipv6.find(':');
    // A first group of one to four digits fits in 16 bits. An address that starts with "::" has no
    // first group to test.
    if (colon == 0 || colon == std::string_view::npos || colon > 4) return false;
    unsigned group = 0;
    for (const char c : ipv6.substr(0, colon))
        group = group * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    // The mask keeps the top ten bits: febf gives FE80 and is link-local, fec0 stays FEC0 and is
    // not.
    return (group & 0xFFC0) == 0xFE80;
}

}  // namespace

bool LooksLikeNetworkAddress(const std::string& text) {
    return std::any_of(NetworkSchemes.begin(), NetworkSchemes.end(),
                       [&](const char* scheme) { return StartsWithScheme(text, scheme); });
}

bool BeginsNetworkScheme(const std::string& text) {
    // Empty text would match every scheme, as there is nothing to compare.
    return !text.empty() && std::any_of(NetworkSchemes.begin(), NetworkSchemes.end(), [&](const char* scheme) {
        // The length test must come first: std::equal reads as many characters of the scheme as
        // `text` has.
        return text.size() <= std::string_view(scheme).size() &&
               std::equal(text.begin(), text.end(), scheme,
                          [](char typed, char c) { return std::tolower(static_cast<unsigned char>(typed)) == c; });
    });
}

PortAddress NetworkAddress(const std::string& text, const std::string& name, const TlsSettings& tls) {
    const auto wrong = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument("not a network address: " + text + ": " + why +
                                     " (give rfc2217://HOST:PORT or socket://HOST:PORT)");
    };
    PortAddress address{name.empty() ? text : name, text};
    const struct {
        const char* scheme;
        PortKind kind;
        bool tls;
    } schemes[] = {{Rfc2217Scheme, PortKind::Rfc2217, false},
                   {RawTcpScheme, PortKind::RawTcp, false},
                   {Rfc2217TlsScheme, PortKind::Rfc2217, true},
                   {RawTcpTlsScheme, PortKind::RawTcp, true}};
    // No scheme in the table is the start of another, since each ends in "://", so the order of
    // the entries does not matter.
    const auto scheme = std::find_if(std::begin(schemes), std::end(schemes),
                                     [&](const auto& s) { return StartsWithScheme(text, s.scheme); });
    if (scheme == std::end(schemes)) throw wrong("it begins with none of rfc2217://, socket://, rfc2217+tls://, socket+tls://");
    address.kind = scheme->kind;
    // Left unset for a clear connection even when the caller passes settings; ResolvePort on Linux
    // relies on this to notice saved TLS settings that would go unused.
    if (scheme->tls) address.tls = tls;
    const std::string rest = text.substr(std::string_view(scheme->scheme).size());
    // With no '/' in the rest, find gives npos, which is above any position, so the '@' still
    // counts.
    if (const size_t at = rest.find('@'); at != std::string::npos && at < rest.find('/'))
        throw wrong("no user name or password is taken before the host (" + rest.substr(0, at + 1) +
                    "): give HOST:PORT alone");
    // Position in `rest` of the colon before the port. Both branches set it, and a value at or
    // past the end means that no port was given.
    size_t colon;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw wrong("the IPv6 address has no closing ]");
        // For "[::1]:23", close is 4, the host is the 3 characters "::1", and the port's colon is
        // at 5.
        address.host = rest.substr(1, close - 1);
        const size_t percent = address.host.find('%');
        const std::string ip = address.host.substr(0, percent);
        const std::string zone = percent == std::string::npos ? "" : address.host.substr(percent + 1);
        if (ip.find(':') == std::string::npos ||
            !std::all_of(ip.begin(), ip.end(), [](unsigned char c) { return IsIpv6Character(c); }))
            throw wrong("[" + address.host + "] is not an IPv6 address");
        if (percent != std::string::npos &&
            (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](unsigned char c) { return IsZoneCharacter(c); })))
            throw wrong("[" + address.host + "]: no interface is named '" + zone + "' (give [ADDRESS%INTERFACE])");
        // Must follow the character check above, because IsLinkLocal converts the first group's
        // characters without checking them.
        if (percent == std::string::npos && IsLinkLocal(ip))
            throw wrong(ip + " is a link-local address, which needs the interface it is on: give [" + ip +
                        "%INTERFACE], as [" + ip + "%eth0]");
        if (close + 1 < rest.size() && rest[close + 1] != ':') throw wrong("a port must follow the host after a colon");
        colon = close + 1;
    } else {
        // The last colon splits host from port. Without brackets "fe80::1" leaves "fe80:" as the
        // host, and the colon still in it gives the IPv6 away. With no colon the whole rest is the
        // host.
        colon = rest.rfind(':');
        address.host = rest.substr(0, std::min(colon, rest.size()));
        // Tested before the host name characters, which exclude ':' too, so that the user is told
        // about the brackets.
        if (address.host.find(':') != std::string::npos) throw wrong("an IPv6 address goes in brackets, as [::1]:PORT");
        if (const auto bad = std::find_if_not(address.host.begin(), address.host.end(),
                                              [](unsigned char c) { return IsHostNameCharacter(c); });
            bad != address.host.end())
            throw wrong(std::string("no host name holds '") + *bad + "'");
    }
    if (address.host.empty()) throw wrong("no host");
    if (colon >= rest.size()) throw wrong("no port after the host");
    const std::string port = rest.substr(colon + 1);
    // Five digits cannot overflow std::stoi, and the digit test refuses the signs, blanks and
    // trailing text that std::stoi would accept.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) throw wrong("the port is not a number from 1 to 65535");
    address.tcpPort = static_cast<uint16_t>(std::stoi(port));
    return address;
}

}  // namespace vmtr
