// A TCP connection to a serial server in the system's own calls: POSIX
// sockets on Linux (network_socket_posix.cpp), Winsock on Windows
// (network_socket_win.cpp). The network line (network_line.cpp) drives it
// from the line's threads as LineBackend says: the receiving thread waits
// and takes, the main and the sending thread hand bytes over and wait for
// them to leave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/line/line.h"

namespace vmtr {

// A failed call on a connection: the cause in words ("connection
// refused", "host not found"), the system's error number and its kind.
// The network line puts what it was doing in front.
class SocketError : public std::runtime_error {
public:
    SocketError(const std::string& cause, int code, LineErrorKind kind)
        : std::runtime_error(cause), errorCode(code), kind(kind) {}
    int errorCode;
    LineErrorKind kind;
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

// What a socket was handed and the system has not taken yet, for the
// threads that hand bytes over and the one that sends them on when the
// system has room. Both systems' sockets keep one.
class SendQueue {
public:
    using Clock = std::chrono::steady_clock;
    // Sends what the system takes now, without waiting; returns how many.
    // Raises SocketError.
    using SendNow = std::function<size_t(std::span<const uint8_t>)>;
    // Told, under the queue's lock, whether bytes are kept now (false too
    // once sending failed: nothing more will go).
    using Kept = std::function<void(bool kept)>;

    explicit SendQueue(SendNow sendNow, Kept kept = nullptr) : sendNow_(std::move(sendNow)), kept_(std::move(kept)) {}

    // Sends `bytes` after those kept, as far as the system takes them now,
    // and keeps the rest; returns whether some are kept. Raises the
    // failure of sending, now and at every later call.
    bool Add(std::span<const uint8_t> bytes);
    // Sends on what is kept; returns whether some still are. Raises as Add.
    bool Flush();
    // When the system took the last of the bytes; nothing while some are
    // kept. Raises as Add.
    std::optional<Clock::time_point> LastLeft();

private:
    void SendLocked(std::span<const uint8_t> bytes);

    const SendNow sendNow_;
    const Kept kept_;
    std::mutex mutex_;
    std::vector<uint8_t> keptBytes_;
    Clock::time_point lastLeft_{};
    std::optional<SocketError> failed_;
};

// The parts of a connection that are the same on both systems: taking
// what has come and what it meets, and the bytes the system could not take
// at once. Each system's socket does the calls (`*Now`) and the waits.
class NetSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Looks `host` up and connects to `port` on the first of its addresses
    // that takes the connection, all within `timeout`; Nagle's algorithm
    // is off, so that what is handed over leaves at once. Raises
    // SocketError.
    static std::unique_ptr<NetSocket> Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

    // Ends the connection so that what was sent reaches the server: this
    // side is shut, and the server's end awaited for a moment, before it
    // closes (a socket closed with bytes unread would reset the connection,
    // and the server could drop what it had not read yet).
    virtual ~NetSocket() = default;

    // Waits until bytes or the server's end have come (true), `deadline`
    // has passed or Interrupt was called (false). Raises SocketError.
    bool WaitReadable(Clock::time_point deadline = Clock::time_point::max()) {
        // A failure or end met after bytes is TakeSome's next answer: the
        // system tells it only once, so nothing is waited for.
        return pendingError_ || ended_ || WaitForBytes(deadline);
    }
    // Without waiting: appends what has come to `into`; false once the
    // server has ended the connection and everything before its end is
    // taken. Raises SocketError (a reset connection) once what came before
    // it has been taken. The receiving thread, or another that it excludes.
    bool TakeSome(std::vector<uint8_t>& into);
    // Without waiting: hands `bytes` over whole; they leave in call order,
    // those the system cannot take now as soon as it can. From any thread.
    // Raises SocketError.
    void Send(std::span<const uint8_t> bytes) { (void)sending_.Add(bytes); }
    // Waits until every byte handed over has gone to the system, and
    // returns when the last went; nothing once Interrupt was called.
    // Raises SocketError.
    std::optional<Clock::time_point> WaitSent();
    // Waits until every byte handed over has gone to the system, then,
    // within a limit, until the server has acknowledged every byte, where
    // the system can tell (Linux; Windows 10 1703 and later, not Wine 8).
    // Raises SocketError ("timed out" when the limit passes first).
    virtual void Drain() = 0;
    // Any thread: the waits return at once, now and for good.
    virtual void Interrupt() = 0;

protected:
    // `kept` as for SendQueue.
    explicit NetSocket(SendQueue::Kept kept = nullptr)
        : sending_([this](std::span<const uint8_t> bytes) { return SendNow(bytes); }, std::move(kept)) {}

    // The system's calls, without waiting: sends what it takes of `bytes`
    // and returns how many; receives up to `size` bytes and returns how
    // many, 0 at the server's end, nothing when none has come. Both raise
    // SocketError.
    virtual size_t SendNow(std::span<const uint8_t> bytes) = 0;
    virtual std::optional<size_t> ReceiveNow(uint8_t* buffer, size_t size) = 0;
    // Waits until the bytes kept have gone, or there is room to send them
    // on; false once Interrupt was called.
    virtual bool WaitForRoom() = 0;
    // WaitReadable's wait on the system.
    virtual bool WaitForBytes(Clock::time_point deadline) = 0;

    SendQueue sending_;
    std::atomic<bool> interrupted_{false};

private:
    bool ended_ = false;                        // the server has ended the connection
    std::optional<SocketError> pendingError_;  // a failure met after bytes that were taken
};

// Tries each address of a name lookup in turn (a name may have several:
// ::1 and 127.0.0.1) until one takes the connection; when none does, the
// last one's failure says why. `connect` makes one attempt and raises
// SocketError; `none` is the failure of a lookup that gave no address.
template <class AddressInfo, class Connect>
std::unique_ptr<NetSocket> FirstToConnect(const AddressInfo* addresses, std::chrono::steady_clock::time_point deadline,
                                               Connect connect, const SocketError& none) {
    std::optional<SocketError> failure;
    for (const AddressInfo* address = addresses; address; address = address->ai_next) {
        try {
            return connect(*address);
        } catch (const SocketError& e) {
            failure = e;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    throw failure.value_or(none);
}

}  // namespace vmtr
