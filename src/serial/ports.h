// Port names: the COM names the user gives and the devices they lead to,
// and the serial devices this machine has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/tls_settings.h"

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

// One serial device of this machine. Its texts (driver, friendly name, USB
// strings, the holder's name) come from devices and processes, and are as
// they may be shown (Printable); the path and by-id name are the device's
// own, to open it by, and are made Printable where they are shown.
struct SerialPortInfo {
    std::string path;    // /dev/ttyUSB0; \\.\COM3 on Windows
    std::string byId;    // its stable /dev/serial/by-id name, when udev made one
    std::string driver;  // serial8250, ftdi_sio, cdc_acm, ...
    std::string friendlyName;  // Windows' name for it: "USB Serial Port (COM3)"
    // USB devices only:
    std::string vendorId, productId, manufacturer, product, serial;
    bool accessible = false;  // this user may open it for reading and writing
    long holderPid = 0;       // a process that has it open (0: none found)
    std::string holderName;   // that process's name
    std::vector<std::string> comNames;  // the COM names that lead to it
};

// The machine's serial devices, by path. On Linux: on-board UARTs that are
// really there, USB serial adapters and ACM modems, from sysfs; `root` is
// where the machine's /sys, /dev and /proc are found: empty for this
// machine, a folder holding a made-up tree for tests. Paths in the result
// are the machine's paths, without `root`. Who holds each port is looked
// for only with `findHolders`: that walks every process's descriptors.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& root = "", bool findHolders = true);

// A port the window offers: its item in the port choice (UTF-8) and what
// it opens.
struct PortChoice {
    std::string item;
    PortAddress address;
};

// The window's port choice, and what 'vmtr-cli ports' names as such: COM1
// and COM2 first, meaning what they mean now, then each serial device
// present that neither leads to, by the COM name that leads to it, else by
// a name a person recognises (its stable by-id name, or its path with the
// USB product).
std::vector<PortChoice> PortChoices();
std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present);

#ifndef _WIN32
// The stable /dev/serial/by-id name of the device `path` leads to; "" when
// udev made none. `root` as for ListSerialPorts.
std::string StableName(const std::string& path, const std::string& root = "");

// " (add the user to the dialout group)" when the group of the device at
// `path` may read and write it and the user is not in that group; else
// nothing, since a refusal then has another reason.
std::string GroupAdvice(const std::string& path);

// Who keeps a port that could not be opened, this process included: the
// process that holds its lock, else one that has it open, if one can be
// seen (the user's own processes; root sees all).
std::optional<std::pair<long, std::string>> WhoHoldsPort(const std::string& path);
#endif

}  // namespace vmtr
