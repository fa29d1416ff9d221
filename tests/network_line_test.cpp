// The network line against Debian's ser2net, whose serial side is a
// pseudo-terminal the test holds: bytes both ways, the errors of opening,
// a connection that drops, the input epochs. Only 127.0.0.1 and ::1.
#include <gtest/gtest.h>
#include <string.h>

#include <future>
#include <thread>

#include "pty_helpers.h"
#include "ser2net_helpers.h"
#include "serial/network_line.h"
#include "serial/open_line.h"
#include "test_files.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// A line to `address` with its received batches collected.
struct Client {
    JobQueue queue;
    Batches batches;
    std::unique_ptr<SerialLine> line;
    std::vector<std::string> lost;

    explicit Client(const std::string& address) {
        line = OpenSerialLine(ResolvePort(address), 9600, queue);
        line->onRead = std::ref(batches);
        line->onLost = [this](const SerialLineError& e) { lost.push_back(e.what()); };
    }
    std::vector<uint8_t> Received() const { return batches.Bytes(); }
    bool ReceiveUntil(size_t count, int ms = 5000) {
        return queue.RunUntil([&] { return Received().size() >= count; }, ms);
    }
};

// The message of a failed opening with its kind, or "(opened)".
std::string OpenError(const std::string& address) {
    JobQueue queue;
    try {
        OpenSerialLine(ResolvePort(address), 9600, queue);
    } catch (const SerialLineError& e) {
        constexpr const char* kinds[] = {"NotFound", "Permission", "Busy", "Gone", "Other"};
        return std::string(e.what()) + " [" + kinds[static_cast<int>(e.kind)] + "]";
    }
    return "(opened)";
}

// Every byte value, then the runs of 0xFF that blank device memory is made
// of, which RFC 2217 doubles.
std::vector<uint8_t> TelnetsHardestBytes() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    for (int run = 1; run <= 9; ++run) {
        bytes.insert(bytes.end(), static_cast<size_t>(run), 0xFF);
        bytes.push_back(static_cast<uint8_t>(run));
    }
    return bytes;
}

// A server port that takes no connection: its accept queue is full, so the
// kernel drops what comes, as a host that does not answer does.
class FullListener {
public:
    FullListener() : port_(FreeTcpPort()) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 0) != 0)
            throw std::runtime_error("listen");
        filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
    }
    uint16_t Port() const { return port_; }

private:
    uint16_t port_;
    UniqueFd listener_, filler_;
};

}  // namespace

TEST(NetworkLine, PassesEveryByteValueBothWays) {
    for (const bool rfc2217 : {true, false}) {
        Pty device;
        Ser2net server({{device.SlavePath(), rfc2217}});
        Client client(server.Address(0));
        const std::vector<uint8_t> bytes = TelnetsHardestBytes();
        client.line->Write(bytes);
        EXPECT_EQ(device.Receive(bytes.size()), bytes) << server.Address(0);
        EXPECT_TRUE(device.Receive(1, 200).empty()) << server.Address(0);  // and nothing else: no Telnet on the line
        device.Send(bytes);
        ASSERT_TRUE(client.ReceiveUntil(bytes.size())) << server.Address(0);
        client.queue.RunFor(100);
        EXPECT_EQ(client.Received(), bytes) << server.Address(0);
    }
}

TEST(NetworkLine, WritesLeaveInCallOrderWithoutBlocking) {
    Pty device;
    Ser2net server({{device.SlavePath(), true}});
    Client client(server.Address(0));
    // More than the connection holds while the far end does not read yet:
    // the line queues the rest, and Write never waits.
    std::vector<uint8_t> expected;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> packet = {0xEE, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xFF};
        if (i % 2) packet.insert(packet.end(), 8, static_cast<uint8_t>(i));
        client.line->Write(packet);
        expected.insert(expected.end(), packet.begin(), packet.end());
    }
    const auto writing = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(device.Receive(expected.size(), 5000), expected);
    EXPECT_LT(writing, 2s);  // a bound for a hang, not a speed goal
    client.line->Drain();
}

// Where an opening fails, the message names the address and the cause.
TEST(NetworkLine, OpenErrorsNameTheAddressAndTheCause) {
    Pty device;
    Ser2net missing({{"/nonexistent/tty", true}, {"/nonexistent/tty", false}});
    const uint16_t nobody = FreeTcpPort(), nobody6 = FreeTcpPort("::1");
    const std::string port = std::to_string(nobody);
    const struct {
        std::string address, said;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + port, "Error opening port rfc2217://127.0.0.1:" + port + ": connection refused [NotFound]"},
        {"socket://[::1]:" + std::to_string(nobody6),
         "Error opening port socket://[::1]:" + std::to_string(nobody6) + ": connection refused [NotFound]"},
        // ser2net cannot open the device behind the port: it says so, and closes.
        {missing.Address(0), "Error opening port " + missing.Address(0) +
                                 ": closed by the server: Device open failure: Value or file not found [Other]"},
        {missing.Address(1), "Error opening port " + missing.Address(1) +
                                 ": closed by the server: Device open failure: Value or file not found [Other]"},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenError(c.address), c.said);

    // A COM name that stands for an address names both.
    ::setenv("VMTR_COM3", ("rfc2217://127.0.0.1:" + port).c_str(), 1);
    EXPECT_EQ(OpenError("COM3"), "Error opening port COM3: rfc2217://127.0.0.1:" + port + ": connection refused [NotFound]");
    ::unsetenv("VMTR_COM3");
}

// A server that takes the connection and then says nothing, or not what
// the line waits for: the opening ends within a few seconds.
TEST(NetworkLine, ASilentServerTimesOut) {
    Pty raw;
    FullListener full;
    Ser2net server({{raw.SlavePath(), false}});
    const std::string rfcOnRaw = "rfc2217" + server.Address(0).substr(std::string("socket").size());
    const struct {
        std::string address, said;
    } cases[] = {
        {"socket://127.0.0.1:" + std::to_string(full.Port()),
         "Error opening port socket://127.0.0.1:" + std::to_string(full.Port()) + ": timed out [Other]"},
        // RFC 2217 to a port that passes bytes as they are: no Telnet answers.
        {rfcOnRaw, "Error opening port " + rfcOnRaw + ": timed out waiting for the server's agreement to binary "
                                                      "transmission [Other]"},
    };
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenError(c.address), c.said);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, NetworkTimeout - 10ms) << c.address;
        EXPECT_LT(took, NetworkTimeout + 2s) << c.address;
    }
}

// ser2net takes one client a port: a second is told "Port already in use",
// and those words are never taken for the device's, on either protocol.
TEST(NetworkLine, ASecondClientIsToldThePortIsInUse) {
    for (const bool rfc2217 : {true, false}) {
        Pty device;
        Ser2net server({{device.SlavePath(), rfc2217}});
        Client first(server.Address(0));
        EXPECT_EQ(OpenError(server.Address(0)),
                  "Error opening port " + server.Address(0) + ": in use (the server said \"Port already in use\") [Busy]");
        // The first client goes on as before.
        device.Send({0x01, 0xFF, 0x02});
        ASSERT_TRUE(first.ReceiveUntil(3));
        EXPECT_EQ(first.Received(), (std::vector<uint8_t>{0x01, 0xFF, 0x02}));
    }
}

// The server gone mid-run (ser2net ended, a box switched off): said once,
// as a line that was lost; writes then say it too.
TEST(NetworkLine, ADroppedConnectionIsALostLineSaidOnce) {
    for (const bool rfc2217 : {true, false}) {
        Pty device;
        auto server = std::make_unique<Ser2net>(std::vector<Ser2net::Port>{{device.SlavePath(), rfc2217}});
        const std::string address = server->Address(0);
        Client client(address);
        client.line->Write(std::vector<uint8_t>{1, 2, 3});
        ASSERT_EQ(device.Receive(3).size(), 3u);
        server->Kill();
        EXPECT_TRUE(client.queue.RunUntil([&] { return !client.lost.empty(); }, 3000)) << address;
        client.queue.RunFor(100);
        ASSERT_EQ(client.lost.size(), 1u) << address;
        EXPECT_EQ(client.lost[0], "Error reading port " + address + ": closed by the server");
        EXPECT_TRUE(client.line->Failed());
        try {
            client.line->Write(std::vector<uint8_t>{4});
            std::this_thread::sleep_for(50ms);
            client.line->Write(std::vector<uint8_t>{5});
            client.line->Drain();
            ADD_FAILURE() << "no error writing to " << address;
        } catch (const SerialLineError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error writing port " + address + ": ", 0), 0u) << e.what();
            EXPECT_EQ(e.kind, LineErrorKind::Gone) << e.what();
        }
    }
}

// Bytes that came before DiscardInput never carry the epoch it started;
// bytes that come after it always do. The first bytes are read, and their
// hand-over waits for the main thread; the next wait in the connection
// when DiscardInput comes, and are dropped.
TEST(NetworkLine, DiscardInputDropsWhatCameBefore) {
    for (const bool rfc2217 : {true, false}) {
        Pty device;
        Ser2net server({{device.SlavePath(), rfc2217}});
        Client client(server.Address(0));
        std::vector<std::pair<std::vector<uint8_t>, uint64_t>> got;
        client.line->onRead = [&](const std::vector<uint8_t>& data, uint64_t epoch) { got.emplace_back(data, epoch); };
        device.Send({0xFF, 0xAA});
        std::this_thread::sleep_for(100ms);
        device.Send({0xFF, 0xBB});
        std::this_thread::sleep_for(100ms);
        const uint64_t epoch = client.line->DiscardInput();
        device.Send({0xFF, 0xCC});
        const auto after = [&] {
            std::vector<uint8_t> bytes;
            for (const auto& [data, e] : got)
                if (e == epoch) bytes.insert(bytes.end(), data.begin(), data.end());
            return bytes;
        };
        client.queue.RunUntil([&] { return after().size() >= 2; }, 3000);
        client.queue.RunFor(100);
        EXPECT_EQ(after(), (std::vector<uint8_t>{0xFF, 0xCC})) << server.Address(0);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().first, (std::vector<uint8_t>{0xFF, 0xAA})) << server.Address(0);
        EXPECT_NE(got.front().second, epoch);

        // A new epoch while the line waits for bytes: what comes next carries it.
        const uint64_t next = client.line->DiscardInput();
        device.Send({0xDD});
        ASSERT_TRUE(client.queue.RunUntil([&] { return got.back().first == std::vector<uint8_t>{0xDD}; }, 3000));
        EXPECT_EQ(got.back().second, next) << server.Address(0);
    }
}

TEST(NetworkLine, DestroysPromptlyInEveryThreadState) {
    Pty device;
    Ser2net server({{device.SlavePath(), true}});
    const auto promptly = [](const char* what, std::unique_ptr<SerialLine>& line) {
        auto done = std::async(std::launch::async, [&] { line.reset(); });
        if (done.wait_for(3s) != std::future_status::ready) {
            std::fprintf(stderr, "Hung: %s\n", what);
            std::_Exit(1);
        }
    };
    {   // waiting for bytes
        Client client(server.Address(0));
        promptly("destroying a network line that waits for bytes", client.line);
    }
    {   // blocked in a hand-over that the main thread never serves
        Client client(server.Address(0));
        int events = 0;
        client.line->onRead = [&](const std::vector<uint8_t>&, uint64_t) { ++events; };
        device.Send({1, 2});
        std::this_thread::sleep_for(100ms);
        promptly("destroying a network line during a hand-over", client.line);
        client.queue.RunFor(100);
        EXPECT_EQ(events, 0);
    }
    {   // freed from inside its lost-line event
        Pty other;
        auto gone = std::make_unique<Ser2net>(std::vector<Ser2net::Port>{{other.SlavePath(), true}});
        Client client(gone->Address(0));
        client.line->onLost = [&](const SerialLineError&) { client.line.reset(); };
        gone->Kill();
        EXPECT_TRUE(client.queue.RunUntil([&] { return !client.line; }, 3000));
    }
}
