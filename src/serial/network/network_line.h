// A line to a device behind a serial server (a terminal server, ser2net):
// a TCP connection that speaks Telnet with RFC 2217's COM port option
// ("rfc2217://HOST:PORT"), which sets the server's serial port up and
// carries the bytes as Telnet data, or passes the bytes as they are
// ("socket://HOST:PORT", the server's port set up on the server); either
// over TLS ("rfc2217+tls://", "socket+tls://"). The system's socket calls
// are in network_socket_*.cpp, TLS in network_tls_*.cpp, under the core
// that every line shares (line_core.h).
#pragma once

#include <chrono>
#include <memory>

#include "serial/line/backend.h"
#include "serial/line/line_core.h"
#include "serial/opening.h"
#include "serial/names/port_address.h"

namespace vmtr {

// How long an opening takes at most unless told otherwise: the lookup, the
// connection, TLS and the server's answers to the settings (RFC 2217).
inline constexpr std::chrono::seconds NetworkTimeout = DefaultConnectTimeout;

// The back end of the network line at `address` (a network address, see
// NetworkAddress), connected and set up within `options.connectTimeout`.
// Raises SerialLineError: "Error opening port NAME: ..." when the
// connection cannot be had (the cause: "connection refused", "host not
// found", "timed out", "closed by the server: TEXT", "in use", a TLS
// refusal), "Error setting port NAME state: ..." when the server refuses
// a setting the line needs or does not answer it; OpeningInterrupted
// once `options.cancel` was cancelled. Any thread.
std::unique_ptr<LineBackend> OpenNetworkBackend(const PortAddress& address, int baudRate,
                                                const OpeningOptions& options = {});

class NetworkLine final : public LineCore {
public:
    NetworkLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread,
                const OpeningOptions& options = {});
};

}  // namespace vmtr
