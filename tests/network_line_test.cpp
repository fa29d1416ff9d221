// The network line against Debian's ser2net, whose serial side is a
// pseudo-terminal the test holds: the errors of opening, a server that is
// silent or busy, the input epochs. What every line promises (bytes both
// ways, a connection that drops, the thread states) is tried over both
// protocols in line_contract_test.cpp. Only 127.0.0.1 and ::1.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "pty_helpers.h"
#include "ser2net_helpers.h"
#include "serial/network/network_line.h"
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

// Where an opening fails, the message names the address and the cause.
TEST(NetworkLine, OpenErrorsNameTheAddressAndTheCause) {
    Pty device;
    Ser2net missing({{"/nonexistent/tty", true}, {"/nonexistent/tty", false}});
    const uint16_t nobody = FreeTcpPort(), nobody6 = FreeTcpPort("::1");
    const std::string port = std::to_string(nobody);
    const struct {
        std::string address, said;
        std::string orElse = "";  // what may be said instead, when the server's words never came
    } cases[] = {
        {"rfc2217://127.0.0.1:" + port, "Error opening port rfc2217://127.0.0.1:" + port + ": connection refused [NotFound]"},
        {"socket://[::1]:" + std::to_string(nobody6),
         "Error opening port socket://[::1]:" + std::to_string(nobody6) + ": connection refused [NotFound]"},
        // ser2net cannot open the device behind the port: it says so, and
        // closes. Over RFC 2217 its close may come while the Telnet
        // negotiation sent to it lies unread: the system then resets the
        // connection and drops the words not yet sent (seen once in many
        // runs). A raw line sends nothing before the server has spoken.
        {missing.Address(0),
         "Error opening port " + missing.Address(0) +
             ": closed by the server: Device open failure: Value or file not found [Other]",
         "Error opening port " + missing.Address(0) + ": closed by the server [Other]"},
        {missing.Address(1), "Error opening port " + missing.Address(1) +
                                 ": closed by the server: Device open failure: Value or file not found [Other]"},
    };
    for (const auto& c : cases) {
        const std::string said = OpenError(c.address);
        if (!c.orElse.empty() && said == c.orElse) continue;
        EXPECT_EQ(said, c.said);
    }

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

