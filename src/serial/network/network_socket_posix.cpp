// A connection to a serial server on Linux: a non-blocking socket, poll,
// and an eventfd to wake the line's threads; TLS through OpenSSL
// (network_tls_openssl.cpp).
#include "serial/network/network_socket.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include "os/fd.h"
#include "serial/network/network_tls.h"

namespace vmtr {

namespace {

using Clock = NetSocket::Clock;
using namespace socket_cause;

SocketError Failure(int code) {
    switch (code) {
        case ECONNREFUSED: return {Refused, code, LineErrorKind::NotFound};
        case ETIMEDOUT: return {TimedOut, code, LineErrorKind::Other};
        case ENETUNREACH: return {NetworkUnreachable, code, LineErrorKind::Other};
        case EHOSTUNREACH: return {HostUnreachable, code, LineErrorKind::Other};
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE: return {Reset, code, LineErrorKind::Gone};
        default: return {ErrnoText(code), code, LineErrorKind::Other};
    }
}

// A name that does not exist is told apart from a lookup that could not
// ask: without a network the resolver fails at once with EAI_AGAIN.
SocketError LookupFailure(int status, int code) {
    switch (status) {
        case EAI_NONAME:
        case EAI_NODATA: return {HostNotFound, status, LineErrorKind::NotFound};
        case EAI_AGAIN: return {NoNetwork, status, LineErrorKind::Other};
        case EAI_SYSTEM: return Failure(code);
        default: return {std::string("name lookup failed: ") + ::gai_strerror(status), status, LineErrorKind::Other};
    }
}

// poll()'s timeout for `deadline`: -1 for none.
int MillisecondsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// poll(), retried on EINTR with what is left of the time.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        const int ready = ::poll(fds, count, MillisecondsUntil(deadline));
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

// Attempts to connect, under way at once: each a non-blocking connect,
// waited for together with the opening's wake.
class Attempts {
public:
    explicit Attempts(int wake) : wake_(wake) {}

    void Start(size_t index, const Endpoint& endpoint) {
        UniqueFd fd(::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) throw Failure(errno);
        started_[index] = Clock::now();
        const auto* address = reinterpret_cast<const sockaddr*>(endpoint.address.data());
        if (::connect(fd.get(), address, static_cast<socklen_t>(endpoint.address.size())) == 0) {
            connected_.emplace(index, std::move(fd));
            return;
        }
        // A signal does not stop a non-blocking connect: it goes on as EINPROGRESS does.
        if (errno != EINPROGRESS && errno != EINTR) throw Failure(errno);
        pending_.emplace(index, std::move(fd));
    }

    std::optional<AttemptEnded> Wait(Clock::time_point until) {
        if (!connected_.empty()) return AttemptEnded{connected_.begin()->first, std::nullopt};
        std::vector<pollfd> fds;
        for (const auto& [index, fd] : pending_) fds.push_back({fd.get(), POLLOUT, 0});
        fds.push_back({wake_, POLLIN, 0});
        const int ready = PollUntil(fds.data(), fds.size(), until);
        if (ready < 0) throw Failure(errno);
        if (ready == 0 || fds.back().revents) return std::nullopt;
        auto attempt = pending_.begin();
        for (size_t i = 0; !fds[i].revents; ++i) ++attempt;
        const size_t index = attempt->first;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(attempt->second.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) {
            connected_.emplace(index, std::move(attempt->second));
            pending_.erase(attempt);
            return AttemptEnded{index, std::nullopt};
        }
        pending_.erase(attempt);
        return AttemptEnded{index, Failure(error)};
    }

    // The connection of attempt `index`, which connected, and how long it
    // took.
    UniqueFd Take(size_t index, Clock::duration& took) {
        took = Clock::now() - started_.at(index);
        return std::move(connected_.at(index));
    }

private:
    const int wake_;
    std::map<size_t, Clock::time_point> started_;
    std::map<size_t, UniqueFd> pending_, connected_;
};

// ------------------------------------------------------------ name lookup

struct FreeAddresses {
    void operator()(addrinfo* addresses) const {
        if (addresses) ::freeaddrinfo(addresses);
    }
};

struct Lookup {
    int status = 0;
    int error = 0;  // errno, for EAI_SYSTEM
    std::unique_ptr<addrinfo, FreeAddresses> found;
};

Lookup GetAddresses(const std::string& host, uint16_t port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    Lookup lookup;
    lookup.status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    lookup.error = errno;
    lookup.found.reset(found);
    return lookup;
}

// A lookup's addresses, each shown in figures.
std::vector<Endpoint> EndpointsOfLookup(const Lookup& lookup) {
    return EndpointsOf(lookup.found.get(), [](const addrinfo& a) {
        char shown[NI_MAXHOST] = {};
        const bool named = ::getnameinfo(a.ai_addr, a.ai_addrlen, shown, sizeof shown, nullptr, 0, NI_NUMERICHOST) == 0;
        return named ? std::string(shown) : std::string();
    });
}

// The host's addresses (LookUpEndpoints).
std::vector<Endpoint> LookUp(const ConnectRequest& request) {
    return LookUpEndpoints<Lookup>(
        request, [](const std::string& host, uint16_t port, bool numeric) {
            return GetAddresses(host, port, numeric ? AI_NUMERICHOST : 0);
        },
        EndpointsOfLookup, [](const Lookup& lookup) { return LookupFailure(lookup.status, lookup.error); });
}

class PosixSocket final : public NetSocket {
public:
    // `wake` an eventfd; `tls` the session over `fd`, if it speaks TLS.
    PosixSocket(UniqueFd fd, UniqueFd wake, std::unique_ptr<TlsSession> tls, Clock::duration roundTrip)
        : fd_(std::move(fd)), wake_(std::move(wake)), tls_(std::move(tls)) {
        roundTrip_ = roundTrip;
    }

    ~PosixSocket() override {
        if (tls_) tls_->Close();
        if (::shutdown(fd_.get(), SHUT_WR) != 0) return;
        const auto deadline = Clock::now() + LingerLimit;
        uint8_t buf[4096];
        for (pollfd p{fd_.get(), POLLIN, 0}; PollUntil(&p, 1, deadline) > 0;) {
            const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT); });
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
        }
    }

    bool WaitForBytes(Clock::time_point deadline) override {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = PollUntil(fds, 2, deadline);
        if (ready < 0) throw Failure(errno);
        return ready > 0 && !fds[1].revents;
    }

    // Once every byte has gone to the system, waits up to DrainLimit until
    // the server has acknowledged them all: the kernel counts those it has
    // not sent yet and those the server has not acknowledged (SIOCOUTQ).
    void Drain() override {
        (void)WaitSent();
        const auto deadline = Clock::now() + DrainLimit;
        for (;;) {
            int unacknowledged = 0;
            if (::ioctl(fd_.get(), SIOCOUTQ, &unacknowledged) != 0) throw Failure(errno);
            if (unacknowledged == 0) return;
            if (Clock::now() >= deadline) throw Failure(ETIMEDOUT);
            // The kernel says nothing when the last byte is acknowledged: look again soon.
            pollfd wake{wake_.get(), POLLIN, 0};
            if (PollUntil(&wake, 1, Clock::now() + std::chrono::milliseconds(2)) != 0) return;
        }
    }

    void Interrupt() override {
        interrupted_ = true;
        // The counter stays set: every later wait returns at once too.
        SignalWakeEvent(wake_.get());
    }

    std::string EarlyEndCause() const override { return tls_ ? tls_->EarlyEndCause() : ""; }

private:
    size_t SendNow(std::span<const uint8_t> bytes) override {
        if (tls_) return tls_->Send(bytes);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = RetryOnEintr(
                [&] { return ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL); });
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) throw Failure(errno);
            done += static_cast<size_t>(n);
        }
        return done;
    }

    std::optional<size_t> ReceiveNow(uint8_t* buffer, size_t size) override {
        if (tls_) return tls_->Receive(buffer, size);
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.get(), buffer, size, MSG_DONTWAIT); });
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        throw Failure(errno);
    }

    // The sending thread sends on what was kept when there is room.
    bool WaitForRoom() override {
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
        if (PollUntil(fds, 2, Clock::time_point::max()) < 0) throw Failure(errno);
        if (fds[1].revents) return false;
        (void)sending_.Flush();
        return true;
    }

    bool Buffered() const override { return tls_ && tls_->Buffered(); }

    UniqueFd fd_;
    UniqueFd wake_;
    std::unique_ptr<TlsSession> tls_;
};

}  // namespace

namespace {

// A TCP connection made as a request asks, and the wake of its waits.
struct TcpConnection {
    UniqueFd fd;
    UniqueFd wake;
    Clock::duration roundTrip{};
    std::optional<OpeningCancel::Subscription> cancelled;  // signals `wake`
};

TcpConnection ConnectTcp(const ConnectRequest& request) {
    TcpConnection made;
    made.wake = MakeWakeEvent();
    if (!made.wake.valid()) throw Failure(errno);
    if (request.cancel) made.cancelled.emplace(request.cancel->OnCancel([fd = made.wake.get()] { SignalWakeEvent(fd); }));
    const std::vector<Endpoint> endpoints = InterleaveFamilies(LookUp(request));
    Attempts attempts(made.wake.get());
    const size_t index = ConnectToFirst(attempts, endpoints, request.deadline, request.cancel);
    made.fd = attempts.Take(index, made.roundTrip);
    if (const std::string note = ConnectedNote(endpoints, index); request.trace && *request.trace && !note.empty())
        (*request.trace)(note);
    // One packet a tick: it must leave now, not wait for the next one.
    const int on = 1;
    if (::setsockopt(made.fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) throw Failure(errno);
    return made;
}

}  // namespace

std::unique_ptr<NetSocket> NetSocket::Connect(const ConnectRequest& request) {
    TcpConnection made = ConnectTcp(request);
    std::unique_ptr<TlsSession> tls;
    if (request.tls) tls = StartTls(made.fd.get(), made.wake.get(), request.host, *request.tls, request.deadline);
    // The wake goes on as the line's.
    return std::make_unique<PosixSocket>(std::move(made.fd), std::move(made.wake), std::move(tls), made.roundTrip);
}

SocketError SystemSocketFailure(int code) { return Failure(code); }

bool NetSocket::SpeaksTls(const ConnectRequest& request) {
    TcpConnection made = ConnectTcp(request);
    return ProbeTls(made.fd.get(), made.wake.get(), request.deadline);
}

}  // namespace vmtr
