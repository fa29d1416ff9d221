#include "serial/names/port_address.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "text/cp1251.h"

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

namespace {

bool StartsWithScheme(const std::string& text, const char* scheme) {
    const std::string_view want(scheme);
    return text.size() >= want.size() && std::equal(want.begin(), want.end(), text.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsHostNameCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Character(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }

}  // namespace

bool LooksLikeNetworkAddress(const std::string& text) {
    return StartsWithScheme(text, Rfc2217Scheme) || StartsWithScheme(text, RawTcpScheme);
}

PortAddress NetworkAddress(const std::string& text, const std::string& name) {
    const auto wrong = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument("not a network address: " + text + ": " + why +
                                     " (give rfc2217://HOST:PORT or socket://HOST:PORT)");
    };
    PortAddress address{name.empty() ? text : name, text};
    std::string rest;
    if (StartsWithScheme(text, Rfc2217Scheme)) {
        address.kind = PortKind::Rfc2217;
        rest = text.substr(std::string_view(Rfc2217Scheme).size());
    } else if (StartsWithScheme(text, RawTcpScheme)) {
        address.kind = PortKind::RawTcp;
        rest = text.substr(std::string_view(RawTcpScheme).size());
    } else {
        throw wrong("it begins with neither rfc2217:// nor socket://");
    }
    size_t colon;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw wrong("the IPv6 address has no closing ]");
        address.host = rest.substr(1, close - 1);
        if (address.host.find(':') == std::string::npos ||
            !std::all_of(address.host.begin(), address.host.end(), [](unsigned char c) { return IsIpv6Character(c); }))
            throw wrong("[" + address.host + "] is not an IPv6 address");
        if (close + 1 < rest.size() && rest[close + 1] != ':') throw wrong("a port must follow the host after a colon");
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        address.host = rest.substr(0, std::min(colon, rest.size()));
        if (address.host.find(':') != std::string::npos) throw wrong("an IPv6 address goes in brackets, as [::1]:PORT");
        if (const auto bad = std::find_if_not(address.host.begin(), address.host.end(),
                                              [](unsigned char c) { return IsHostNameCharacter(c); });
            bad != address.host.end())
            throw wrong(std::string("no host name holds '") + *bad + "'");
    }
    if (address.host.empty()) throw wrong("no host");
    if (colon >= rest.size()) throw wrong("no port after the host");
    const std::string port = rest.substr(colon + 1);
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) throw wrong("the port is not a number from 1 to 65535");
    address.tcpPort = static_cast<uint16_t>(std::stoi(port));
    return address;
}

}  // namespace vmtr
