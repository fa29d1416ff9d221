// What a connection's Drain waits for, on a server on 127.0.0.1 that keeps
// its receive window small and reads only when told: where the system counts
// what the server has not acknowledged (Linux; Windows 10 1703 and later),
// until the server has taken everything, within a limit; where it cannot
// (older Windows, Wine 8), only until the bytes have gone to the system.
// Built for Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "serial/network/network_socket.h"

using namespace vmtr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
void CloseSocket(Socket s) { ::close(s); }
#endif

// A server of one connection on 127.0.0.1 whose receive buffer holds less
// than a client sends here, so that the rest waits at the client, not
// acknowledged, until the server reads.
class SlowServer {
public:
    SlowServer() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const int small = 2048;  // the system's least, or near it
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no server on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~SlowServer() {
        if (reader_.joinable()) reader_.join();
        if (connection_ != Socket(-1)) CloseSocket(connection_);
        CloseSocket(listener_);
    }
    uint16_t Port() const { return port_; }
    void Accept() { connection_ = accept(listener_, nullptr, nullptr); }
    // Reads `count` bytes after `delay`; readingSince() says when it began.
    void ReadLater(size_t count, std::chrono::milliseconds delay) {
        reader_ = std::thread([this, count, delay] {
            std::this_thread::sleep_for(delay);
            began_ = Clock::now().time_since_epoch().count();
            std::vector<char> buffer(4096);
            for (size_t got = 0; got < count;) {
                const auto n = recv(connection_, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
        });
    }
    Clock::time_point ReadingSince() const { return Clock::time_point(Clock::duration(began_.load())); }
    // Whether this system tells a connection's unacknowledged bytes (asked
    // of the server's side, as Drain asks of the client's).
    bool SystemCountsAcknowledged() const {
#ifdef _WIN32
        DWORD version = 0, returned = 0;
        char info[128] = {};
        return WSAIoctl(connection_, _WSAIORW(IOC_VENDOR, 39), &version, sizeof version, info, sizeof info, &returned,
                        nullptr, nullptr) == 0;
#else
        return true;
#endif
    }

private:
    Socket listener_;
    Socket connection_ = Socket(-1);
    uint16_t port_ = 0;
    std::thread reader_;
    std::atomic<Clock::rep> began_{0};
};

constexpr size_t kBytes = 8192;  // more than the server's buffer, less than the client's

}  // namespace

TEST(NetworkDrain, WaitsUntilTheServerHasTakenEverythingWhereTheSystemCanTell) {
    SlowServer server;
    auto client = NetSocket::Connect({.host = "127.0.0.1", .port = server.Port(), .deadline = Clock::now() + 2s});
    server.Accept();
    client->Send(std::vector<uint8_t>(kBytes, 0x55));
    server.ReadLater(kBytes, 500ms);
    client->Drain();
    const auto drained = Clock::now();
    if (server.SystemCountsAcknowledged()) {
        const auto reading = server.ReadingSince();
        EXPECT_NE(reading.time_since_epoch().count(), 0) << "Drain ended before the server read anything";
        EXPECT_GE(drained, reading);
    } else {
        // Only until the bytes have gone to the system: the server reads later.
        EXPECT_EQ(server.ReadingSince().time_since_epoch().count(), 0) << "Drain waited for a server it cannot see";
    }
}

TEST(NetworkDrain, AServerThatTakesNothingTimesOutWhereTheSystemCanTell) {
    SlowServer server;
    auto client = NetSocket::Connect({.host = "127.0.0.1", .port = server.Port(), .deadline = Clock::now() + 2s});
    server.Accept();
    client->Send(std::vector<uint8_t>(kBytes, 0x55));
    if (!server.SystemCountsAcknowledged()) {
        EXPECT_NO_THROW(client->Drain());
        return;
    }
    try {
        client->Drain();
        ADD_FAILURE() << "Drain ended though the server took nothing";
    } catch (const SocketError& e) {
        EXPECT_STREQ(e.what(), "timed out");
    }
    server.ReadLater(kBytes, 0ms);  // lets the client's end finish
}
