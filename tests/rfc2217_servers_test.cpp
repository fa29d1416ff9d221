// The network line against RFC 2217 servers as they are: ones written by
// the test that answer as sredird does, skip answers or never answer the
// modem lines, or set another baud rate; and Debian's ser2net in front of
// a line without modem lines. The line needs the baud rate, data bits,
// parity and stop bits confirmed; what else the server does is a note
// for the trace. Only 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pty_helpers.h"
#include "ser2net_helpers.h"
#include "serial/open_line.h"
#include "test_servers.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sb(std::initializer_list<uint8_t> body) {
    Bytes bytes = {0xFF, 0xFA, 0x2C};
    bytes.insert(bytes.end(), body);
    bytes.insert(bytes.end(), {0xFF, 0xF0});
    return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A server that agrees to binary transmission and the COM port option,
// answers the client's settings (once the last of them, RTS on, has come)
// with `answers`, and then sends back whatever it gets: the line's bytes
// return as they went.
TestServer::Serve Answering(Bytes answers) {
    return [answers](int fd, TestServer& server) {
        TestServer::SendAll(fd, {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x2C});
        const Bytes last = Sb({0x05, 0x0B});
        Bytes heard;
        while (std::search(heard.begin(), heard.end(), last.begin(), last.end()) == heard.end())
            if (!server.ReadSome(fd, heard)) return;
        TestServer::SendAll(fd, answers);
        for (Bytes more; server.ReadSome(fd, more); more.clear()) TestServer::SendAll(fd, more);
    };
}

const Bytes kNeeded = Cat({Sb({0x65, 0x00, 0x00, 0x25, 0x80}), Sb({0x66, 0x08}), Sb({0x67, 0x01}), Sb({0x68, 0x01})});

struct Line {
    JobQueue queue;
    Batches batches;
    std::unique_ptr<SerialLine> line;
    std::shared_ptr<std::vector<std::string>> notes = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> notesMutex = std::make_shared<std::mutex>();
    std::string failure;

    explicit Line(const std::string& address) {
        OpeningOptions options;
        options.trace = [notes = notes, mutex = notesMutex](const std::string& note) {
            std::lock_guard lock(*mutex);
            notes->push_back(note);
        };
        try {
            line = OpenSerialLine(ResolvePort(address), 9600, queue, options);
            line->onRead = std::ref(batches);
        } catch (const SerialLineError& e) {
            failure = e.what();
        }
    }
    std::vector<std::string> Notes() const {
        std::lock_guard lock(*notesMutex);
        return *notes;
    }
};

std::string At(uint16_t port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

}  // namespace

// Servers that answer the modem lines otherwise or not at all: the line
// opens, its bytes pass, and the trace says what the server left out.
TEST(Rfc2217Servers, TheModemLinesAreNotWaitedFor) {
    const std::string passedOver = "the server's answer 01 to the flow control setting answers nothing still asked; passed over";
    const struct {
        const char* what;
        Bytes answers;
        std::vector<std::string> notes;  // after the address
    } cases[] = {
        {"sredird: the baud rate in 8 bytes, DTR and RTS answered 01",
         Cat({Sb({0x65, 0x00, 0x00, 0x25, 0x80, 0x00, 0x00, 0x00, 0x00}), Sb({0x66, 0x08}), Sb({0x67, 0x01}),
              Sb({0x68, 0x01}), Sb({0x69, 0x01}), Sb({0x69, 0x01}), Sb({0x69, 0x01})}),
         {passedOver, passedOver, "the server has not answered the DTR setting yet; the line does not wait for it",
          "the server has not answered the RTS setting yet; the line does not wait for it"}},
        {"no answer to flow control, DTR or RTS", kNeeded,
         {"the server has not answered the flow control setting yet; the line does not wait for it",
          "the server has not answered the DTR setting yet; the line does not wait for it",
          "the server has not answered the RTS setting yet; the line does not wait for it"}},
        {"DTR's answer skipped, RTS's given", Cat({kNeeded, Sb({0x69, 0x01}), Sb({0x69, 0x0B})}),
         {"the server has not answered the DTR setting yet; the line does not wait for it"}},
    };
    for (const auto& c : cases) {
        TestServer server("127.0.0.1", Answering(c.answers));
        Line line(At(server.Port()));
        ASSERT_EQ(line.failure, "") << c.what;
        const Bytes bytes = {0x01, 0xFF, 0x02, 0xFF, 0xFF, 0x0D, 0x0A};
        line.line->Write(bytes);
        ASSERT_TRUE(line.queue.RunUntil([&] { return line.batches.Bytes().size() >= bytes.size(); }, 3000)) << c.what;
        EXPECT_EQ(line.batches.Bytes(), bytes) << c.what;
        std::vector<std::string> expected;
        for (const std::string& note : c.notes) expected.push_back(At(server.Port()) + ": " + note);
        EXPECT_EQ(line.Notes(), expected) << c.what;
    }
}

// A setting the line needs, answered with another value, is a refusal in
// plain words; so is flow control set on (it would eat or hold bytes).
TEST(Rfc2217Servers, ARealRefusalIsSaidPlainly) {
    const struct {
        Bytes answers;
        std::string cause;
    } cases[] = {
        {Cat({Sb({0x65, 0x00, 0x00, 0x4B, 0x00}), Sb({0x66, 0x08})}), "the server set 19200 baud when asked for 9600"},
        {Cat({kNeeded, Sb({0x69, 0x02})}), "the server set XON/XOFF flow control when asked for no flow control"},
    };
    for (const auto& c : cases) {
        TestServer server("127.0.0.1", Answering(c.answers));
        Line line(At(server.Port()));
        if (!line.failure.empty()) {
            EXPECT_EQ(line.failure, "Error setting port " + At(server.Port()) + " state: " + c.cause);
            continue;
        }
        // Flow control's answer may come after the line is open: then the
        // line is lost for it, said once.
        std::string lost;
        line.line->onLost = [&](const SerialLineError& e) { lost = e.what(); };
        EXPECT_TRUE(line.queue.RunUntil([&] { return !lost.empty(); }, 3000));
        EXPECT_EQ(lost, "Error reading port " + At(server.Port()) + ": " + c.cause);
    }
}

// ser2net in front of a line without modem lines never answers DTR and
// RTS: the line opens at once, and the device's bytes pass both ways.
TEST(Rfc2217Servers, Ser2netBeforeALineWithoutModemLinesServesTheLine) {
    Pty device;
    Ser2net server({{device.SlavePath(), true}}, false);
    const auto began = std::chrono::steady_clock::now();
    Line line(server.Address(0));
    ASSERT_EQ(line.failure, "");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    const Bytes bytes = {0xEE, 0x02, 0x70, 0x00, 0xFF};
    line.line->Write(bytes);
    EXPECT_EQ(device.Receive(bytes.size()), bytes);
    device.Send({0xFF, 0x11, 0x13});
    ASSERT_TRUE(line.queue.RunUntil([&] { return line.batches.Bytes().size() >= 3; }, 3000));
    EXPECT_EQ(line.batches.Bytes(), (Bytes{0xFF, 0x11, 0x13}));
    const std::vector<std::string> notes = line.Notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        server.Address(0) + ": the server has not answered the DTR setting yet; the line does not wait for it"),
              notes.end());
}

// A Telnet server that ends a connection without a word may be a TLS
// server: a second connection asks it with a TLS handshake's first words,
// but only when it stays silent; a server that greets first, as a Telnet
// server does, is sent nothing that could reach its device.
TEST(Rfc2217Servers, ASilentEndIsAskedAboutTlsOnlyOfAServerThatStaysSilent) {
    std::atomic<int> connections{0};
    std::atomic<size_t> heardOnSecond{0};
    TestServer server("127.0.0.1", [&](int fd, TestServer& self) {
        if (++connections == 1) return;  // closed without a word
        TestServer::SendAll(fd, {0xFF, 0xFB, 0x00});
        Bytes heard;
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < until && self.ReadSome(fd, heard, 50)) {
        }
        heardOnSecond = heard.size();
    });
    Line line(At(server.Port()));
    EXPECT_EQ(line.failure, "Error opening port " + At(server.Port()) + ": closed by the server");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(heardOnSecond, 0u);
}
