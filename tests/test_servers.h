// Servers that misbehave, written by the tests, on 127.0.0.1 or ::1 (or
// any address a test's own network namespace has): one that takes the
// connection and says nothing, one whose queue is full so that nothing
// comes of a connection (a host that does not answer), and one that says
// what the test scripts.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/fd.h"

// A listening socket on `host` ("127.0.0.1", "::1", "fe80::1%lo") and a
// free port, or the port given.
inline vmtr::UniqueFd ListenOn(const std::string& host, uint16_t& port, int backlog) {
    const bool v6 = host.find(':') != std::string::npos;
    vmtr::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        const std::string ip = host.substr(0, host.find('%'));
        if (host.find('%') != std::string::npos) a.sin6_scope_id = ::if_nametoindex(host.substr(host.find('%') + 1).c_str());
        ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        size = sizeof a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd.get(), backlog) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on " + host + ": " + vmtr::ErrnoText(errno));
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

// A port that takes no connection: its accept queue is full, so the kernel
// drops every SYN that comes, as a host that does not answer does.
class BlackHole {
public:
    explicit BlackHole(const std::string& host = "127.0.0.1", uint16_t port = 0) : port_(port) {
        listener_ = ListenOn(host, port_, 0);
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        // A queue of length 0 still takes one or two: fill it.
        for (int i = 0; i < 3; ++i) {
            vmtr::UniqueFd filler(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            (void)::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), size);
            fillers_.push_back(std::move(filler));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint16_t Port() const { return port_; }

private:
    uint16_t port_;
    vmtr::UniqueFd listener_;
    std::vector<vmtr::UniqueFd> fillers_;
};

// A server of the test's: each connection it takes is handed to `serve`
// on a thread of its own, which ends when the server goes (Stopping()).
class TestServer {
public:
    using Serve = std::function<void(int fd, TestServer& server)>;
    TestServer(const std::string& host, Serve serve, uint16_t port = 0) : port_(port), serve_(std::move(serve)) {
        listener_ = ListenOn(host, port_, 8);
        wake_ = vmtr::MakeWakeEvent();
        accepter_ = std::thread([this] { AcceptLoop(); });
    }
    ~TestServer() {
        stopping_ = true;
        vmtr::SignalWakeEvent(wake_.get());
        accepter_.join();
        for (std::thread& t : served_) t.join();
    }
    uint16_t Port() const { return port_; }
    bool Stopping() const { return stopping_; }
    int Connections() const { return connections_; }

    // Waits up to `ms` for bytes on `fd`; false when the server goes or the
    // client closed.
    bool ReadSome(int fd, std::vector<uint8_t>& into, int ms = 100) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, ms) <= 0) return !stopping_;
        if (fds[1].revents) return false;
        uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        into.insert(into.end(), buffer, buffer + n);
        return true;
    }
    static void SendAll(int fd, const std::vector<uint8_t>& bytes) {
        (void)vmtr::WriteAll(fd, bytes);
    }

private:
    void AcceptLoop() {
        while (!stopping_) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents) return;
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            served_.emplace_back([this, fd] {
                vmtr::UniqueFd owned(fd);
                serve_(fd, *this);
            });
        }
    }

    uint16_t port_;
    Serve serve_;
    vmtr::UniqueFd listener_, wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread accepter_;
    std::vector<std::thread> served_;
};

// Takes each connection and says nothing, holding it until it closes.
inline void SayNothing(int fd, TestServer& server) {
    std::vector<uint8_t> ignored;
    while (server.ReadSome(fd, ignored)) ignored.clear();
}
