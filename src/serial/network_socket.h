// A TCP connection to a serial server in the system's own calls: POSIX
// sockets on Linux (network_socket_posix.cpp), Winsock on Windows
// (network_socket_win.cpp). The network line (network_line.cpp) drives it
// from the line's threads as LineBackend says: the receiving thread waits
// and takes, the main and the sending thread hand bytes over and wait for
// them to leave.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/line.h"

namespace vmtr {

// A failed call on a connection: the cause in words ("connection
// refused", "host not found"), the system's error number and its kind.
// The network line puts what it was doing in front.
class ESocketError : public std::runtime_error {
public:
    ESocketError(const std::string& cause, int code, LineErrorKind kind)
        : std::runtime_error(cause), ErrorCode(code), Kind(kind) {}
    int ErrorCode;
    LineErrorKind Kind;
};

// The causes both systems say in the same words.
namespace socket_cause {
inline constexpr char HostNotFound[] = "host not found";
inline constexpr char NoNetwork[] = "name lookup failed (no network?)";
inline constexpr char Refused[] = "connection refused";
inline constexpr char TimedOut[] = "timed out";
inline constexpr char Reset[] = "connection reset";
inline constexpr char NetworkUnreachable[] = "network unreachable";
inline constexpr char HostUnreachable[] = "host unreachable";
}  // namespace socket_cause

class NetSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Looks `host` up and connects to `port` on the first of its addresses
    // that takes the connection, all within `timeout`; Nagle's algorithm
    // is off, so that what is handed over leaves at once. Raises
    // ESocketError.
    static std::unique_ptr<NetSocket> Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

    // Ends the connection so that what was sent reaches the server: this
    // side is shut, and the server's end awaited for a moment, before it
    // closes (a socket closed with bytes unread would reset the connection,
    // and the server could drop what it had not read yet).
    virtual ~NetSocket() = default;

    // Waits until bytes or the server's end have come (true), `deadline`
    // has passed or Interrupt was called (false). Raises ESocketError.
    virtual bool WaitReadable(Clock::time_point deadline = Clock::time_point::max()) = 0;
    // Without waiting: appends what has come to `into`; false once the
    // server has ended the connection and everything before its end is
    // taken. Raises ESocketError (a reset connection).
    virtual bool TakeSome(std::vector<uint8_t>& into) = 0;
    // Without waiting: hands `bytes` over whole; they leave in call order,
    // those the system cannot take now as soon as it can. From any thread.
    // Raises ESocketError.
    virtual void Send(std::span<const uint8_t> bytes) = 0;
    // Waits until every byte handed over has gone to the system, and
    // returns when the last went; nothing once Interrupt was called.
    // Raises ESocketError.
    virtual std::optional<Clock::time_point> WaitSent() = 0;
    // Waits, within a limit, until the server has acknowledged every byte.
    // Raises ESocketError.
    virtual void Drain() = 0;
    // Any thread: the waits return at once, now and for good.
    virtual void Interrupt() = 0;
};

}  // namespace vmtr
