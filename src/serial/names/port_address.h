// Port names: the COM names and addresses the user gives and what each
// leads to (a local device or a serial server's port).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/names/tls_settings.h"

namespace vmtr {

// What carries a port's line: a local serial device, or a connection to
// a serial server (a terminal server, ser2net) that speaks RFC 2217 or
// passes the bytes as they are, in the clear or over TLS.
enum class PortKind { Local, Rfc2217, RawTcp };

// A port as the user names it and as the system opens it.
struct PortAddress {
    PortAddress() = default;
    // A local port.
    PortAddress(std::string name, std::string path) : name(std::move(name)), path(std::move(path)) {}

    std::string name;  // "COM1", or the device path or network address itself; errors show it
    std::string path;  // the device to open; a network line's address ("rfc2217://HOST:PORT")
    PortKind kind = PortKind::Local;
    std::string host;   // a network line's server: a name, an IPv4 or IPv6 address (no brackets, "%zone" kept)
    uint16_t tcpPort = 0;
    // A network line over TLS ("rfc2217+tls://", "socket+tls://"): what it
    // trusts and shows. None for a connection in the clear.
    std::optional<TlsSettings> tls;
};

// The schemes of network addresses: "rfc2217://HOST:PORT" (Telnet with
// the COM port option) and "socket://HOST:PORT" (the bytes as they are),
// and each over TLS.
inline constexpr const char* Rfc2217Scheme = "rfc2217://";
inline constexpr const char* RawTcpScheme = "socket://";
inline constexpr const char* Rfc2217TlsScheme = "rfc2217+tls://";
inline constexpr const char* RawTcpTlsScheme = "socket+tls://";
inline constexpr std::array<const char*, 4> NetworkSchemes = {Rfc2217Scheme, RawTcpScheme, Rfc2217TlsScheme,
                                                              RawTcpTlsScheme};

// Whether `text` begins as a network address does (one of its schemes, in
// any letter case), complete or not.
bool LooksLikeNetworkAddress(const std::string& text);

// Whether `text` (not empty) is the beginning of a network address's
// scheme, any letter case: "rfc", "socket+t"; a whole scheme too.
bool BeginsNetworkScheme(const std::string& text);

// The network address `text`: one of the schemes, then HOST:PORT, HOST a
// name, an IPv4 address or an IPv6 address in brackets (a link-local one
// with its zone, [fe80::1%eth0]), PORT 1 to 65535. Its name is `name`, or
// the address itself. A TLS address gets `tls` as its settings. Raises
// std::invalid_argument saying what is wrong.
PortAddress NetworkAddress(const std::string& text, const std::string& name = "", const TlsSettings& tls = {});

// COM names run from COM1 to COM99.
inline constexpr int MaxComNumber = 99;
std::string ComName(int number);  // "COM<number>"

// The number n of "COMn" or "n" (1 to 99), or nothing.
std::optional<int> ComNumber(const std::string& given);

// "1", "COM1" (any letter case), a network address (see NetworkAddress)
// or, on Linux, a device path ("/dev/ttyUSB0", "./pty", anything with a
// '/'). On Linux a COM name may lead to a network address. Raises
// std::invalid_argument for anything else.
PortAddress ResolvePort(const std::string& given);

// The device COM<number> leads to: on Windows \\.\COM<number>; on Linux
// see ComPortMapping (port_settings.h), a device path or a network address.
std::string ComPortPath(int number);

}  // namespace vmtr
