// A connection to a serial server on Windows: a non-blocking Winsock
// socket and its network events, and an event to wake the line's threads.
// Winsock lets one event stand for a socket's events, so one thread waits
// on it: the receiving thread, which also sends what the system could not
// take at once when room comes (it seldom has to: a tick's frames are a few
// bytes).
#include "serial/network/network_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "os/wide.h"

namespace vmtr {

namespace {

using Clock = NetSocket::Clock;
using namespace socket_cause;

// How long the end of a connection waits for the server's end, and Drain
// for the server to acknowledge what was sent (as on Linux).
constexpr std::chrono::seconds LingerLimit{1};
constexpr std::chrono::seconds DrainLimit{3};

// What the system knows of a connection (SIO_TCP_INFO, TCP_INFO_v0):
// Windows 10 1703 and later; not in the headers for the older Windows this
// program is also built for.
constexpr DWORD kTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs, minRttUs;
    ULONG bytesInFlight;  // sent and not yet acknowledged
    ULONG cwnd, sndWnd, rcvWnd, rcvBuf;
    ULONG64 bytesOut;     // sent, retransmissions included
    ULONG64 bytesIn;
    ULONG bytesReordered, bytesRetrans, fastRetrans, dupAcksIn, timeoutEpisodes;
    UCHAR synRetrans;
};

SocketError Failure(int code) {
    switch (code) {
        case WSAECONNREFUSED: return {Refused, code, LineErrorKind::NotFound};
        case WSAETIMEDOUT: return {TimedOut, code, LineErrorKind::Other};
        case WSAENETUNREACH: return {NetworkUnreachable, code, LineErrorKind::Other};
        case WSAEHOSTUNREACH: return {HostUnreachable, code, LineErrorKind::Other};
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN: return {Reset, code, LineErrorKind::Gone};
        default: return {SystemErrorText(static_cast<unsigned long>(code)), code, LineErrorKind::Other};
    }
}

// A name that does not exist is told apart from a lookup that could not
// ask: without a network the resolver fails at once with WSATRY_AGAIN.
SocketError LookupFailure(int code) {
    switch (code) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA: return {HostNotFound, code, LineErrorKind::NotFound};
        case WSATRY_AGAIN: return {NoNetwork, code, LineErrorKind::Other};
        default: return {"name lookup failed: " + SystemErrorText(static_cast<unsigned long>(code)), code,
                         LineErrorKind::Other};
    }
}

// Winsock, started once for the process and never ended: a line may stay
// open until the program ends.
void StartWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw Failure(started);
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Owns one socket and closes it when it goes.
class OwnedSocket {
public:
    explicit OwnedSocket(SOCKET socket) : socket_(socket) {}
    ~OwnedSocket() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    SOCKET get() const { return socket_; }
    SOCKET release() { return std::exchange(socket_, INVALID_SOCKET); }

private:
    SOCKET socket_;
};

// One address tried: a non-blocking connect, waited for until `deadline`.
SOCKET ConnectTo(const addrinfo& address, Clock::time_point deadline) {
    OwnedSocket owned(socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    const SOCKET s = owned.get();
    if (s == INVALID_SOCKET) throw Failure(WSAGetLastError());
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) throw Failure(WSAGetLastError());
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
        if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw Failure(code);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const DWORD ms = MillisecondsUntil(deadline);
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) throw Failure(WSAGetLastError());
        if (ready == 0) throw Failure(WSAETIMEDOUT);
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == SOCKET_ERROR)
            throw Failure(WSAGetLastError());
        if (error != 0) throw Failure(error);
    }
    // One packet a tick: it must leave now, not wait for the next one.
    const BOOL on = TRUE;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR)
        throw Failure(WSAGetLastError());
    return owned.release();
}

// A manual-reset event, signalled or not.
HANDLE NewEvent(bool signalled) { return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr); }

class WinSocket final : public NetSocket {
public:
    explicit WinSocket(SOCKET socket)
        : NetSocket([this](bool kept) { kept ? ResetEvent(sent_) : SetEvent(sent_); }), socket_(socket) {
        network_ = WSACreateEvent();
        stop_ = NewEvent(false);
        sent_ = NewEvent(true);  // nothing waits to be sent
        if (network_ == WSA_INVALID_EVENT || !stop_ || !sent_) {
            const DWORD code = GetLastError();
            Close();
            throw Failure(static_cast<int>(code));
        }
        if (WSAEventSelect(socket_, network_, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            Close();
            throw Failure(code);
        }
    }

    ~WinSocket() override {
        if (shutdown(socket_, SD_SEND) == 0) {
            const auto deadline = Clock::now() + LingerLimit;
            char buf[4096];
            while (WaitForSingleObject(network_, MillisecondsUntil(deadline)) == WAIT_OBJECT_0) {
                WSANETWORKEVENTS happened{};
                if (WSAEnumNetworkEvents(socket_, network_, &happened) == SOCKET_ERROR) break;
                int n = 0;
                while ((n = recv(socket_, buf, sizeof buf, 0)) > 0) {}
                if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) break;
            }
        }
        Close();
    }

    bool WaitForBytes(Clock::time_point deadline) override {
        for (;;) {
            const HANDLE events[2] = {stop_, network_};
            const DWORD woken = WaitForMultipleObjects(2, events, FALSE, MillisecondsUntil(deadline));
            if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT) return false;
            if (woken != WAIT_OBJECT_0 + 1) throw Failure(static_cast<int>(GetLastError()));
            WSANETWORKEVENTS happened{};
            if (WSAEnumNetworkEvents(socket_, network_, &happened) == SOCKET_ERROR) throw Failure(WSAGetLastError());
            if (happened.lNetworkEvents & FD_WRITE) SendPending();
            // What came, or the end, is read by TakeSome, which tells a failure.
            if (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) return true;
        }
    }

    // As on Linux: once every byte has gone to the system, waits up to
    // DrainLimit until the server has acknowledged them all, where Windows
    // counts what it has not (Windows 10 1703 and later). Older Windows, and
    // Wine 8, refuse the count: there Drain waits only until every byte has
    // gone to the system, and what was sent still reaches the server since
    // the end of the connection waits for the server's end (LingerLimit);
    // only a server that took nothing is not found out here.
    void Drain() override {
        (void)WaitSent();
        const auto deadline = Clock::now() + DrainLimit;
        while (const auto unacknowledged = Unacknowledged()) {
            if (*unacknowledged == 0) return;
            if (Clock::now() >= deadline) throw Failure(WSAETIMEDOUT);
            // Windows says nothing when the last byte is acknowledged: look again soon.
            if (WaitForSingleObject(stop_, 2) == WAIT_OBJECT_0) return;
        }
    }

    void Interrupt() override {
        interrupted_ = true;
        SetEvent(stop_);  // manual reset: every later wait returns at once too
    }

private:
    size_t SendNow(std::span<const uint8_t> bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(socket_, reinterpret_cast<const char*>(bytes.data() + done),
                               static_cast<int>(std::min<size_t>(bytes.size() - done, INT_MAX)), 0);
            if (n == SOCKET_ERROR) {
                const int code = WSAGetLastError();
                if (code == WSAEWOULDBLOCK) break;  // FD_WRITE comes when there is room
                throw Failure(code);
            }
            done += static_cast<size_t>(n);
        }
        handed_ += done;
        return done;
    }

    // Bytes handed to the system that the server has not acknowledged:
    // those not sent yet, and those in flight. Nothing where Windows cannot
    // tell. The bytes sent are counted with their retransmissions, so after
    // one the count of those not sent yet may come out low, never high.
    std::optional<uint64_t> Unacknowledged() {
        if (!countsAcknowledged_) return std::nullopt;
        DWORD version = 0, returned = 0;
        TcpInfoV0 info{};
        if (WSAIoctl(socket_, kTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr, nullptr) ==
            SOCKET_ERROR) {
            const int code = WSAGetLastError();
            if (code != WSAEOPNOTSUPP && code != WSAEINVAL) throw Failure(code);
            countsAcknowledged_ = false;  // not this system
            return std::nullopt;
        }
        const uint64_t handed = handed_;
        return (handed > info.bytesOut ? handed - info.bytesOut : 0) + info.bytesInFlight;
    }

    std::optional<size_t> ReceiveNow(uint8_t* buffer, size_t size) override {
        const int n = recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw Failure(code);
        return std::nullopt;
    }

    // The receiving thread sends on what was kept (SendPending); this waits
    // until it has.
    bool WaitForRoom() override {
        const HANDLE events[2] = {stop_, sent_};
        return WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }

    // The receiving thread, when the system has room again. A failure is
    // kept by the queue: the next Send or WaitSent says it.
    void SendPending() {
        try {
            (void)sending_.Flush();
        } catch (const SocketError&) {
        }
    }

    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
        if (network_ != WSA_INVALID_EVENT) WSACloseEvent(network_);
        network_ = WSA_INVALID_EVENT;
        for (HANDLE* event : {&stop_, &sent_})
            if (*event) CloseHandle(std::exchange(*event, nullptr));
    }

    SOCKET socket_;
    WSAEVENT network_ = WSA_INVALID_EVENT;  // the socket's events: bytes, the end, room to send
    HANDLE stop_ = nullptr;                 // Interrupt
    HANDLE sent_ = nullptr;                 // set while nothing waits to be sent
    std::atomic<uint64_t> handed_{0};       // bytes the system took from send()
    bool countsAcknowledged_ = true;        // SIO_TCP_INFO answers; Drain's thread's
};

}  // namespace

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, uint16_t port,
                                              std::chrono::milliseconds timeout) {
    StartWinsock();
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); status != 0)
        throw LookupFailure(status);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    return FirstToConnect(
        found, deadline, [&](const addrinfo& address) { return std::make_unique<WinSocket>(ConnectTo(address, deadline)); },
        Failure(WSAEADDRNOTAVAIL));
}

}  // namespace vmtr
