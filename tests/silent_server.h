// A serial server that accepts connections on 127.0.0.1 and never says a
// word: what a hung terminal server looks like to the configurator (POSIX).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Listens on loopback from construction on, while a background thread accepts clients and keeps
// their descriptors without reading or writing. A client therefore sees an open, mute connection
// until the destructor ends the thread and closes what it held.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the kernel picks a free one, which getsockname reads back into
        // the same struct.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            std::perror("silent server");
            std::abort();
        }
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int peer = ::accept(listener_, nullptr, nullptr);
                // Any accept failure ends the thread, including the one that the destructor's
                // shutdown causes.
                if (peer < 0) return;
                const std::lock_guard lock(mutex_);
                held_.push_back(peer);  // kept open, never written to
            }
        });
    }
    ~SilentServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // Once joined, the thread can add no more peers, so the loop below needs no lock.
        thread_.join();
        for (int peer : held_) ::close(peer);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};
