// A connection to a serial server on Linux: a non-blocking socket, poll,
// and an eventfd to wake the line's threads.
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

#include "os/fd.h"

namespace vmtr {

namespace {

using Clock = NetSocket::Clock;
using namespace socket_cause;

// How long the end of a connection waits for the server's end, and Drain
// for the server to acknowledge what was sent.
constexpr std::chrono::seconds LingerLimit{1};
constexpr std::chrono::seconds DrainLimit{3};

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

// One address tried: a non-blocking connect, waited for until `deadline`.
UniqueFd ConnectTo(const addrinfo& address, Clock::time_point deadline) {
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!fd.valid()) throw Failure(errno);
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        // A signal does not stop a non-blocking connect: it goes on as EINPROGRESS does.
        if (errno != EINPROGRESS && errno != EINTR) throw Failure(errno);
        pollfd p{fd.get(), POLLOUT, 0};
        const int ready = PollUntil(&p, 1, deadline);
        if (ready < 0) throw Failure(errno);
        if (ready == 0) throw Failure(ETIMEDOUT);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) throw Failure(errno);
        if (error != 0) throw Failure(error);
    }
    // One packet a tick: it must leave now, not wait for the next one.
    const int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) throw Failure(errno);
    return fd;
}

class PosixSocket final : public NetSocket {
public:
    explicit PosixSocket(UniqueFd fd) : fd_(std::move(fd)), wake_(MakeWakeEvent()) {
        if (!wake_.valid()) throw Failure(errno);
    }

    ~PosixSocket() override {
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

private:
    size_t SendNow(std::span<const uint8_t> bytes) override {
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

    UniqueFd fd_;
    UniqueFd wake_;
};

}  // namespace

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, uint16_t port,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The lookup keeps the resolver's own time limits; without a network it fails at once.
    if (const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); status != 0)
        throw LookupFailure(status, errno);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    return FirstToConnect(
        found, deadline, [&](const addrinfo& address) { return std::make_unique<PosixSocket>(ConnectTo(address, deadline)); },
        Failure(EADDRNOTAVAIL));
}

}  // namespace vmtr
