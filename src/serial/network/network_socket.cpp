/*
 * Sends and receives over a connection without blocking, and picks and words the addresses of an
 * opening. Bytes go straight to the system while nothing is kept; what it refuses waits in the
 * queue until a flush sends it on, with one mutex guarding the queue's state. A failure on either
 * side is stored, so that later calls raise it again.
 */
#include "serial/network/network_socket.h"

#include <algorithm>
#include <string_view>

namespace vmtr {

void SendQueue::SendLocked(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    try {
        sent = sendNow_(bytes);
    } catch (const SocketError& e) {
        // The failure is final: the bytes are dropped, and Add, Flush and LastLeft raise it from
        // now on.
        failed_ = e;
        keptBytes_.clear();
        if (kept_) kept_(false);
        throw;
    }
    keptBytes_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    // An empty hand-over sends nothing and so leaves the time as it was.
    if (keptBytes_.empty() && sent > 0) lastLeft_ = Clock::now();
    if (kept_) kept_(!keptBytes_.empty());
}

bool SendQueue::Add(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (failed_) throw *failed_;
    if (keptBytes_.empty()) {
        SendLocked(bytes);
    } else {
        // Behind kept bytes nothing is sent directly, or the new bytes would overtake the older
        // ones.
        keptBytes_.insert(keptBytes_.end(), bytes.begin(), bytes.end());
    }
    return !keptBytes_.empty();
}

bool SendQueue::Flush() {
    std::lock_guard lock(mutex_);
    if (failed_) throw *failed_;
    if (keptBytes_.empty()) return false;
    // Moved out first, since SendLocked refills keptBytes_ from the span it is given, which must
    // not point into that same vector.
    const std::vector<uint8_t> waiting = std::move(keptBytes_);
    SendLocked(waiting);
    return !keptBytes_.empty();
}

std::optional<SendQueue::Clock::time_point> SendQueue::LastLeft() {
    std::lock_guard lock(mutex_);
    if (failed_) throw *failed_;
    if (!keptBytes_.empty()) return std::nullopt;
    return lastLeft_;
}

// A server that sends without pause is read in portions of this size.
constexpr size_t LargestTake = 64 * 1024;

bool NetSocket::TakeSome(std::vector<uint8_t>& into) {
    if (pendingError_) throw *pendingError_;
    if (ended_) return false;
    uint8_t buffer[4096];
    for (size_t taken = 0; taken < LargestTake;) {
        std::optional<size_t> n;
        try {
            n = ReceiveNow(buffer, sizeof buffer);
        } catch (const SocketError& e) {
            // What came before the failure is the caller's first; the failure follows.
            if (taken == 0) throw;
            // Kept for the next call, so this one still returns true with the bytes taken before
            // the failure.
            pendingError_ = e;
            break;
        }
        if (!n) break;
        if (*n == 0) {
            ended_ = true;
            // Bytes appended earlier in this call stay in `into`, so a caller must look there even
            // on false.
            return false;
        }
        into.insert(into.end(), buffer, buffer + *n);
        taken += *n;
    }
    return true;
}

std::optional<NetSocket::Clock::time_point> NetSocket::WaitSent() {
    for (;;) {
        if (interrupted_) return std::nullopt;
        // Empty while bytes are kept; with nothing ever sent it is the clock's zero time point,
        // and the wait ends at once.
        if (const auto left = sending_.LastLeft()) return left;
        if (!WaitForRoom()) return std::nullopt;
    }
}

}  // namespace vmtr

namespace vmtr {

std::vector<Endpoint> InterleaveFamilies(std::vector<Endpoint> endpoints) {
    if (endpoints.empty()) return endpoints;
    const int first = endpoints.front().family;
    std::vector<Endpoint> firsts, others, order;
    for (Endpoint& endpoint : endpoints) (endpoint.family == first ? firsts : others).push_back(std::move(endpoint));
    // The longer list's rest follows in its own order: families 6, 6, 6, 4 become 6, 4, 6, 6.
    for (size_t i = 0; i < std::max(firsts.size(), others.size()); ++i) {
        if (i < firsts.size()) order.push_back(std::move(firsts[i]));
        if (i < others.size()) order.push_back(std::move(others[i]));
    }
    return order;
}

std::string ConnectedNote(const std::vector<Endpoint>& endpoints, size_t index) {
    if (endpoints.size() < 2) return "";
    const size_t n = index + 1;
    // 11, 12 and 13 take "th", as do 111 to 113, but 21 gives "21st".
    const char* suffix = n % 10 == 1 && n % 100 != 11   ? "st"
                         : n % 10 == 2 && n % 100 != 12 ? "nd"
                         : n % 10 == 3 && n % 100 != 13 ? "rd"
                                                        : "th";
    std::string all;
    for (const Endpoint& endpoint : endpoints) all += (all.empty() ? "" : ", ") + endpoint.shown;
    return "connected to " + endpoints[index].shown + " (the " + std::to_string(n) + suffix + " of " +
           std::to_string(endpoints.size()) + " addresses: " + all + ")";
}

SocketError EveryAddressFailed(const std::vector<std::pair<std::string, SocketError>>& failures) {
    if (failures.empty()) return {socket_cause::HostNotFound, 0, LineErrorKind::NotFound};
    if (failures.size() == 1) return failures.front().second;
    const SocketError& first = failures.front().second;
    // Compared by wording alone; error numbers and kinds may differ.
    const bool alike = std::all_of(failures.begin(), failures.end(), [&](const auto& f) {
        return std::string_view(f.second.what()) == first.what();
    });
    std::string cause;
    for (const auto& [address, failure] : failures)
        cause += (cause.empty() ? "" : alike ? ", " : "; ") + address + (alike ? "" : std::string(": ") + failure.what());
    if (alike) return {std::string(first.what()) + " (at each address: " + cause + ")", first.errorCode, first.kind};
    return {cause, first.errorCode, LineErrorKind::Other};
}

}  // namespace vmtr
