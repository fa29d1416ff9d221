// Port names: the COM names and addresses the user gives and what each
// leads to (a local device or a serial server's port).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vmtr {

// What carries a port's line: a local serial device, or a connection to
// a serial server (a terminal server, ser2net) that speaks RFC 2217 or
// passes the bytes as they are.
enum class PortKind { Local, Rfc2217, RawTcp };

// A port as the user names it and as the system opens it.
struct PortAddress {
    PortAddress() = default;
    // A local port.
    PortAddress(std::string name, std::string path) : name(std::move(name)), path(std::move(path)) {}

    std::string name;  // "COM1", or the device path or network address itself; errors show it
    std::string path;  // the device to open; a network line's address ("rfc2217://HOST:PORT")
    PortKind kind = PortKind::Local;
    std::string host;   // a network line's server: a name, an IPv4 or IPv6 address (no brackets)
    uint16_t tcpPort = 0;
};

// The schemes of network addresses: "rfc2217://HOST:PORT" (Telnet with
// the COM port option) and "socket://HOST:PORT" (the bytes as they are).
inline constexpr const char* Rfc2217Scheme = "rfc2217://";
inline constexpr const char* RawTcpScheme = "socket://";

// Whether `text` begins as a network address does (its scheme, in any
// letter case), complete or not.
bool LooksLikeNetworkAddress(const std::string& text);

// The network address `text`: "rfc2217://" or "socket://", then HOST:PORT,
// HOST a name, an IPv4 address or an IPv6 address in brackets, PORT 1 to
// 65535. Its name is `name`, or the address itself. Raises
// std::invalid_argument saying what is wrong.
PortAddress NetworkAddress(const std::string& text, const std::string& name = "");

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
