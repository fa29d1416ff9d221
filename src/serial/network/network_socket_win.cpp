// A connection to a serial server on Windows: a non-blocking Winsock
// socket and its network events, and an event to wake the line's threads;
// TLS through Schannel (network_tls_schannel.cpp).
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
#include <map>
#include <utility>

#include "os/wide.h"
#include "serial/network/network_tls.h"

namespace vmtr {

namespace {

using Clock = NetSocket::Clock;
using namespace socket_cause;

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
    void reset(SOCKET socket) {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = socket;
    }

private:
    SOCKET socket_;
};

// A manual-reset event, signalled or not.
HANDLE NewEvent(bool signalled) { return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr); }

// Owns a handle (an event) and closes it when it goes.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(nullptr); }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle) {
        if (handle_) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// Attempts to connect, under way at once: each a non-blocking connect
// with an event of its own for its end, waited for together with the
// opening's wake.
class Attempts {
public:
    explicit Attempts(HANDLE wake) : wake_(wake) {}
    ~Attempts() {
        for (auto& [index, attempt] : attempts_) {
            if (attempt.socket != INVALID_SOCKET) closesocket(attempt.socket);
            WSACloseEvent(attempt.event);
        }
    }
    Attempts(const Attempts&) = delete;
    Attempts& operator=(const Attempts&) = delete;

    void Start(size_t index, const Endpoint& endpoint) {
        OwnedSocket owned(socket(endpoint.family, SOCK_STREAM, IPPROTO_TCP));
        if (owned.get() == INVALID_SOCKET) throw Failure(WSAGetLastError());
        const WSAEVENT event = WSACreateEvent();
        if (event == WSA_INVALID_EVENT) throw Failure(WSAGetLastError());
        // The event also makes the socket non-blocking.
        if (WSAEventSelect(owned.get(), event, FD_CONNECT) == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            WSACloseEvent(event);
            throw Failure(code);
        }
        Attempt attempt{owned.get(), event, Clock::now(), false};
        if (connect(owned.get(), reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                    static_cast<int>(endpoint.address.size())) == SOCKET_ERROR) {
            if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) {
                WSACloseEvent(event);
                throw Failure(code);
            }
        } else {
            attempt.connected = true;
        }
        owned.release();
        attempts_.emplace(index, attempt);
    }

    std::optional<AttemptEnded> Wait(Clock::time_point until) {
        for (const auto& [index, attempt] : attempts_)
            if (attempt.connected) return AttemptEnded{index, std::nullopt};
        std::vector<HANDLE> events{wake_};
        std::vector<size_t> indexes;
        for (const auto& [index, attempt] : attempts_) {
            events.push_back(attempt.event);
            indexes.push_back(index);
        }
        const DWORD woken =
            WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, MillisecondsUntil(until));
        if (woken == WAIT_TIMEOUT || woken == WAIT_OBJECT_0) return std::nullopt;
        if (woken < WAIT_OBJECT_0 + 1 || woken >= WAIT_OBJECT_0 + events.size())
            throw Failure(static_cast<int>(GetLastError()));
        const size_t index = indexes[woken - WAIT_OBJECT_0 - 1];
        Attempt& attempt = attempts_.at(index);
        WSANETWORKEVENTS happened{};
        if (WSAEnumNetworkEvents(attempt.socket, attempt.event, &happened) == SOCKET_ERROR)
            throw Failure(WSAGetLastError());
        if (!(happened.lNetworkEvents & FD_CONNECT)) return std::nullopt;
        if (const int code = happened.iErrorCode[FD_CONNECT_BIT]; code != 0) {
            closesocket(attempt.socket);
            WSACloseEvent(attempt.event);
            attempts_.erase(index);
            return AttemptEnded{index, Failure(code)};
        }
        attempt.connected = true;
        return AttemptEnded{index, std::nullopt};
    }

    // The connection of attempt `index`, which connected, and how long it
    // took; its event no longer watches it.
    SOCKET Take(size_t index, Clock::duration& took) {
        Attempt& attempt = attempts_.at(index);
        took = Clock::now() - attempt.started;
        WSAEventSelect(attempt.socket, nullptr, 0);
        return std::exchange(attempt.socket, INVALID_SOCKET);
    }

private:
    struct Attempt {
        SOCKET socket;
        WSAEVENT event;
        Clock::time_point started;
        bool connected;
    };
    const HANDLE wake_;
    std::map<size_t, Attempt> attempts_;
};

// ------------------------------------------------------------ name lookup

struct FreeAddresses {
    void operator()(addrinfo* addresses) const {
        if (addresses) freeaddrinfo(addresses);
    }
};

struct Lookup {
    int status = 0;
    std::unique_ptr<addrinfo, FreeAddresses> found;
};

Lookup GetAddresses(const std::string& host, uint16_t port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    Lookup lookup;
    lookup.status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    lookup.found.reset(found);
    return lookup;
}

// A lookup's addresses, each shown in figures.
std::vector<Endpoint> EndpointsOfLookup(const Lookup& lookup) {
    return EndpointsOf(lookup.found.get(), [](const addrinfo& a) {
        char shown[NI_MAXHOST] = {};
        const bool named = getnameinfo(a.ai_addr, static_cast<socklen_t>(a.ai_addrlen), shown, sizeof shown, nullptr,
                                       0, NI_NUMERICHOST) == 0;
        return named ? std::string(shown) : std::string();
    });
}

// The host's addresses (LookUpEndpoints).
std::vector<Endpoint> LookUp(const ConnectRequest& request) {
    return LookUpEndpoints<Lookup>(
        request, [](const std::string& host, uint16_t port, bool numeric) {
            return GetAddresses(host, port, numeric ? AI_NUMERICHOST : 0);
        },
        EndpointsOfLookup, [](const Lookup& lookup) { return LookupFailure(lookup.status); });
}

class WinSocket final : public NetSocket {
public:
    // `stop` an event that the opening's cancel may have signalled; `tls`
    // the session over `socket`, if it speaks TLS.
    WinSocket(SOCKET socket, HANDLE stop, std::unique_ptr<TlsSession> tls, Clock::duration roundTrip)
        : NetSocket([this](bool kept) { kept ? ResetEvent(sent_) : SetEvent(sent_); }),
          socket_(socket),
          stop_(stop),
          tls_(std::move(tls)) {
        roundTrip_ = roundTrip;
        network_ = WSACreateEvent();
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
        if (tls_) tls_->Close();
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

    std::string EarlyEndCause() const override { return tls_ ? tls_->EarlyEndCause() : ""; }

private:
    size_t SendNow(std::span<const uint8_t> bytes) override {
        if (tls_) return tls_->Send(bytes);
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
        if (tls_) return tls_->Receive(buffer, size);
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

    bool Buffered() const override { return tls_ && tls_->Buffered(); }

    SOCKET socket_;
    HANDLE stop_ = nullptr;                 // Interrupt
    std::unique_ptr<TlsSession> tls_;
    WSAEVENT network_ = WSA_INVALID_EVENT;  // the socket's events: bytes, the end, room to send
    HANDLE sent_ = nullptr;                 // set while nothing waits to be sent
    std::atomic<uint64_t> handed_{0};       // bytes the system took from send()
    bool countsAcknowledged_ = true;        // SIO_TCP_INFO answers; Drain's thread's
};

// A TCP connection made as a request asks, and the wake of its waits.
struct TcpConnection {
    OwnedSocket socket{INVALID_SOCKET};
    OwnedHandle wake;
    Clock::duration roundTrip{};
    std::optional<OpeningCancel::Subscription> cancelled;  // sets `wake`
};

void ConnectTcp(const ConnectRequest& request, TcpConnection& made) {
    StartWinsock();
    made.wake.reset(NewEvent(false));
    if (!made.wake.get()) throw Failure(static_cast<int>(GetLastError()));
    if (request.cancel)
        made.cancelled.emplace(request.cancel->OnCancel([event = made.wake.get()] { SetEvent(event); }));
    const std::vector<Endpoint> endpoints = InterleaveFamilies(LookUp(request));
    Attempts attempts(made.wake.get());
    const size_t index = ConnectToFirst(attempts, endpoints, request.deadline, request.cancel);
    made.socket.reset(attempts.Take(index, made.roundTrip));
    if (const std::string note = ConnectedNote(endpoints, index); request.trace && *request.trace && !note.empty())
        (*request.trace)(note);
    // One packet a tick: it must leave now, not wait for the next one.
    const BOOL on = TRUE;
    if (setsockopt(made.socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) ==
        SOCKET_ERROR)
        throw Failure(WSAGetLastError());
}

}  // namespace

SocketError SystemSocketFailure(int code) { return Failure(code); }

std::unique_ptr<NetSocket> NetSocket::Connect(const ConnectRequest& request) {
    TcpConnection made;
    ConnectTcp(request, made);
    std::unique_ptr<TlsSession> tls;
    if (request.tls)
        tls = StartTls(static_cast<intptr_t>(made.socket.get()), reinterpret_cast<intptr_t>(made.wake.get()),
                       request.host, *request.tls, request.deadline);
    // The socket and the wake go to the line's socket, which owns them
    // even when it cannot be made; the network line watches the cancel
    // from here on.
    made.cancelled.reset();
    const HANDLE wake = made.wake.release();
    return std::make_unique<WinSocket>(made.socket.release(), wake, std::move(tls), made.roundTrip);
}

bool NetSocket::SpeaksTls(const ConnectRequest& request) {
    TcpConnection made;
    ConnectTcp(request, made);
    return ProbeTls(static_cast<intptr_t>(made.socket.get()), reinterpret_cast<intptr_t>(made.wake.get()),
                    request.deadline);
}

}  // namespace vmtr
