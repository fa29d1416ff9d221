// A TCP connection to a serial server in the system's own calls: POSIX
// sockets on Linux (network_socket_posix.cpp), Winsock on Windows
// (network_socket_win.cpp). The network line (network_line.cpp) drives it
// from the line's threads as LineBackend says: the receiving thread waits
// and takes, the main and the sending thread hand bytes over and wait for
// them to leave.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "serial/line/line.h"
#include "serial/opening.h"
#include "serial/names/tls_settings.h"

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
inline constexpr char LookupTimedOut[] = "name lookup timed out";
inline constexpr char Interrupted[] = "interrupted";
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

// What a connection is opened to, and how: all within `deadline`, given
// up at once when `cancel` (if any) is cancelled.
struct ConnectRequest {
    std::string host;  // a name, an IPv4 or IPv6 address ("fe80::1%eth0")
    uint16_t port = 0;
    const TlsSettings* tls = nullptr;  // none: in the clear
    std::chrono::steady_clock::time_point deadline;
    OpeningCancel* cancel = nullptr;
    const LineTrace* trace = nullptr;  // notes of the opening; none: none made
};

// The parts of a connection that are the same on both systems: taking
// what has come and what it meets, and the bytes the system could not take
// at once. Each system's socket does the calls (`*Now`) and the waits.
class NetSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Looks the host up and connects to the first of its addresses that
    // takes the connection (tried as RFC 8305 says: the next begins while
    // the one before is still pending), then speaks TLS when asked to, all
    // within the request's deadline; Nagle's algorithm is off, so that
    // what is handed over leaves at once. Raises SocketError: the cause
    // (socket_cause, or a TLS refusal in words), naming each address that
    // failed when there were several; socket_cause::Interrupted once the
    // request's OpeningCancel was cancelled.
    static std::unique_ptr<NetSocket> Connect(const ConnectRequest& request);
    // Whether the server answers the beginning of a TLS handshake as a TLS
    // server does (the request's `tls` is not looked at): asked when a
    // plain connection was ended before the server said a word. Nothing is
    // sent but the handshake's first words, and nothing of the server's is
    // taken. Raises as Connect.
    static bool SpeaksTls(const ConnectRequest& request);

    // Ends the connection so that what was sent reaches the server: this
    // side is shut, and the server's end awaited for a moment, before it
    // closes (a socket closed with bytes unread would reset the connection,
    // and the server could drop what it had not read yet).
    virtual ~NetSocket() = default;

    // Waits until bytes or the server's end have come (true), `deadline`
    // has passed or Interrupt was called (false). Raises SocketError.
    bool WaitReadable(Clock::time_point deadline = Clock::time_point::max()) {
        // A failure or end met after bytes is TakeSome's next answer: the
        // system tells it only once, so nothing is waited for. Bytes that
        // TLS holds already are not the system's to tell either.
        return pendingError_ || ended_ || Buffered() || WaitForBytes(deadline);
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

    // How long the TCP connection took to be made: a round trip to the
    // server, about.
    Clock::duration RoundTrip() const { return roundTrip_; }

    // Why a server that ends the connection before sending anything did
    // so, where TLS knows: it asked for a client certificate and got none,
    // or refused the one it got. "" when nothing is known.
    virtual std::string EarlyEndCause() const { return ""; }

protected:
    // How long the end of a connection waits for the server's end, and
    // Drain for the server to acknowledge what was sent, on every system.
    static constexpr std::chrono::seconds LingerLimit{1};
    static constexpr std::chrono::seconds DrainLimit{3};

    // `kept` as for SendQueue.
    explicit NetSocket(SendQueue::Kept kept = nullptr)
        : sending_([this](std::span<const uint8_t> bytes) { return SendNow(bytes); }, std::move(kept)) {}

    // The system's calls, without waiting: sends what it takes of `bytes`
    // and returns how many; receives up to `size` bytes and returns how
    // many, 0 at the server's end, nothing when none has come. Both raise
    // SocketError. A SendNow that took fewer than all is called again with
    // bytes that begin with those it did not take (TLS relies on it).
    virtual size_t SendNow(std::span<const uint8_t> bytes) = 0;
    virtual std::optional<size_t> ReceiveNow(uint8_t* buffer, size_t size) = 0;
    // Waits until the bytes kept have gone, or there is room to send them
    // on; false once Interrupt was called.
    virtual bool WaitForRoom() = 0;
    // WaitReadable's wait on the system.
    virtual bool WaitForBytes(Clock::time_point deadline) = 0;
    // Bytes have come that ReceiveNow gives without the system.
    virtual bool Buffered() const { return false; }

    SendQueue sending_;
    std::atomic<bool> interrupted_{false};
    Clock::duration roundTrip_{};

private:
    bool ended_ = false;                        // the server has ended the connection
    std::optional<SocketError> pendingError_;  // a failure met after bytes that were taken
};

// ---------------------------------------------------------------- opening

// One address of a name, as the system connects to it.
struct Endpoint {
    int family = 0;                // the system's AF_INET or AF_INET6
    std::vector<uint8_t> address;  // the system's socket address
    std::string shown;             // "::1", "127.0.0.1", "fe80::1%lo"
};

// The order a name's addresses are tried in (RFC 8305): the system's
// first, then the families by turns, each family in the system's order.
std::vector<Endpoint> InterleaveFamilies(std::vector<Endpoint> endpoints);

// How long an attempt may be pending before the next address is tried too.
inline constexpr std::chrono::milliseconds ConnectionAttemptDelay{250};

// The failure of a connection that no address took: an address's own when
// there was one; else each address named with what it met, in the order
// given (the order they were tried in).
SocketError EveryAddressFailed(const std::vector<std::pair<std::string, SocketError>>& failures);

// The trace's note of the address that took the connection, when a name
// had several: "connected to 127.0.0.1 (the 2nd of 2 addresses: ::1,
// 127.0.0.1)"; "" for a name of one address.
std::string ConnectedNote(const std::vector<Endpoint>& endpoints, size_t index);

// An attempt that has ended: `failure` says why, none when it connected.
struct AttemptEnded {
    size_t index;
    std::optional<SocketError> failure;
};

// Connects to the first of `endpoints` that takes the connection, trying
// them in turn, each beginning ConnectionAttemptDelay after the one before
// or at once when that one failed, while those before go on; returns its
// index. `attempts` is each system's:
//   void Start(size_t index, const Endpoint&)  begins an attempt; raises
//                                                 SocketError when it fails at once
//   std::optional<AttemptEnded> Wait(Clock::time_point until)
//                                               waits for one to end, until `until`
//                                               or the opening is cancelled
// Raises EveryAddressFailed's failure (those still pending at `deadline`
// timed out), or socket_cause::Interrupted once `cancel` was cancelled.
template <class Attempts>
size_t ConnectToFirst(Attempts& attempts, const std::vector<Endpoint>& endpoints,
                      std::chrono::steady_clock::time_point deadline, const OpeningCancel* cancel) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::optional<SocketError>> failures(endpoints.size());
    const auto everyFailure = [&] {
        std::vector<std::pair<std::string, SocketError>> tried;
        for (size_t i = 0; i < endpoints.size(); ++i)
            if (failures[i]) tried.emplace_back(endpoints[i].shown, *failures[i]);
        return EveryAddressFailed(tried);
    };
    std::vector<bool> pending(endpoints.size(), false);
    size_t running = 0, next = 0;
    auto nextStart = Clock::now();
    for (;;) {
        if (cancel && cancel->Cancelled()) throw SocketError(socket_cause::Interrupted, 0, LineErrorKind::Other);
        // The next address, when the one before failed or has been pending
        // long enough; one that fails at once makes way for the next.
        while (next < endpoints.size() && (running == 0 || Clock::now() >= nextStart)) {
            const size_t index = next++;
            try {
                attempts.Start(index, endpoints[index]);
                pending[index] = true;
                ++running;
                nextStart = Clock::now() + ConnectionAttemptDelay;
            } catch (const SocketError& e) {
                failures[index] = e;
            }
        }
        if (running == 0 || Clock::now() >= deadline) {
            for (size_t i = 0; i < endpoints.size(); ++i)
                if (pending[i]) failures[i] = SocketError(socket_cause::TimedOut, 0, LineErrorKind::Other);
            throw everyFailure();
        }
        const auto until = next < endpoints.size() ? std::min(nextStart, deadline) : deadline;
        if (const std::optional<AttemptEnded> ended = attempts.Wait(until)) {
            pending[ended->index] = false;
            --running;
            if (!ended->failure) return ended->index;
            failures[ended->index] = ended->failure;
            nextStart = Clock::now();
        }
    }
}

// The endpoints of a system's address list (addrinfo on both systems);
// `numericName(address)` is the address in figures ("::1", "fe80::1%lo").
template <class AddressInfo, class NumericName>
std::vector<Endpoint> EndpointsOf(const AddressInfo* found, NumericName numericName) {
    std::vector<Endpoint> endpoints;
    for (const AddressInfo* a = found; a; a = a->ai_next) {
        Endpoint endpoint;
        endpoint.family = a->ai_family;
        const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
        endpoint.address.assign(bytes, bytes + a->ai_addrlen);
        endpoint.shown = numericName(*a);
        endpoints.push_back(std::move(endpoint));
    }
    return endpoints;
}

// The request's host's addresses: an address as it is, a name looked up on
// a thread of its own (the resolver's own time limits are longer than an
// opening's, and it cannot be stopped), waited for until the deadline.
// `lookUp(host, port, numericOnly)` is the system's lookup, giving a
// Lookup with its `status` (0: found); `endpointsOf(lookup)` its
// endpoints; `failure(lookup)` the SocketError of one that failed.
template <class Lookup, class LookUpNow, class EndpointsOfLookup, class LookupFailure>
std::vector<Endpoint> LookUpEndpoints(const ConnectRequest& request, LookUpNow lookUp, EndpointsOfLookup endpointsOf,
                                      LookupFailure failure);

// Runs `work` (a name lookup, which cannot be stopped once under way) on a
// thread of its own and waits for what it gives until `deadline` or until
// `cancel` is cancelled; nothing then: the thread is left to finish alone,
// and what it gives is dropped. Raises std::system_error when no thread
// can be had.
template <class Result, class Work>
std::optional<Result> RunAbandonably(Work work, std::chrono::steady_clock::time_point deadline,
                                     OpeningCancel* cancel) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool abandoned = false;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() mutable {
        Result result = work();
        {
            std::lock_guard lock(shared->mutex);
            shared->result.emplace(std::move(result));
        }
        shared->done.notify_all();
    }).detach();
    std::optional<OpeningCancel::Subscription> subscription;
    if (cancel)
        subscription.emplace(cancel->OnCancel([shared] {
            {
                std::lock_guard lock(shared->mutex);
                shared->abandoned = true;
            }
            shared->done.notify_all();
        }));
    std::unique_lock lock(shared->mutex);
    shared->done.wait_until(lock, deadline, [&] { return shared->result || shared->abandoned; });
    if (!shared->result || shared->abandoned) return std::nullopt;
    return std::move(*shared->result);
}

template <class Lookup, class LookUpNow, class EndpointsOfLookup, class LookupFailure>
std::vector<Endpoint> LookUpEndpoints(const ConnectRequest& request, LookUpNow lookUp, EndpointsOfLookup endpointsOf,
                                      LookupFailure failure) {
    const Lookup numeric = lookUp(request.host, request.port, true);
    if (numeric.status == 0) return endpointsOf(numeric);
    std::optional<Lookup> named;
    try {
        named = RunAbandonably<Lookup>(
            [lookUp, host = request.host, port = request.port] { return lookUp(host, port, false); }, request.deadline,
            request.cancel);
    } catch (const std::system_error& e) {
        throw SocketError("name lookup failed: no thread for it", e.code().value(), LineErrorKind::Other);
    }
    if (request.cancel && request.cancel->Cancelled())
        throw SocketError(socket_cause::Interrupted, 0, LineErrorKind::Other);
    if (!named) throw SocketError(socket_cause::LookupTimedOut, 0, LineErrorKind::Other);
    if (named->status != 0) throw failure(*named);
    return endpointsOf(*named);
}

}  // namespace vmtr
