// What every line promises (serial/line.h), whatever carries its bytes:
// tried once over each carrier. What is a carrier's own (a port's opening
// errors and settings, a server's refusals) stays in its own file:
// serial_port_test.cpp, network_line_test.cpp, sim_test.cpp.
//   Line:            every carrier, the simulated device's line included:
//                    destroyed promptly in each state its threads can be in.
//   LineToAFarEnd:   the carriers with a far end that reads what is written,
//                    sends what it likes and can go away: bytes both ways,
//                    writes in order, a lost line, and the thread states
//                    that only such a far end brings.
// Network lines talk to Debian's ser2net on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "pty_helpers.h"
#include "ser2net_helpers.h"
#include "serial/line/line_core.h"
#include "serial/open_line.h"
#include "serial/names/port_address.h"
#include "sim/simulated_line.h"

using namespace vmtr;
using namespace std::chrono_literals;

// ------------------------------------------------------------- carriers
// Each opens a line to a far end of its own and plays that far end: Send
// (bytes the far end sends), Receive (what reached it), Go (it goes away).
// Named, not anonymous: CTest shows each test with its carrier's name
// ("Line.DestroysPromptlyWhileWaitingForBytes<carrier::PtyPort>").
namespace carrier {

// A serial port on a pseudo-terminal that starts cooked, as a tty is often
// left: everything a binary line must not do. The test holds the master.
struct PtyPort {
    // A tty refuses a write at once once it has hung up.
    static constexpr bool kRefusesTheFirstWriteAfterLoss = true;
    Pty pty;

    PtyPort() {
        Cook(pty);
        MapPort(1, pty.SlavePath());
    }
    std::unique_ptr<SerialLine> Open(MainThreadQueue& queue) { return OpenSerialLine(ResolvePort("COM1"), 9600, queue); }
    void Send(const std::vector<uint8_t>& bytes, SerialLine*) { pty.Send(bytes); }
    std::vector<uint8_t> Receive(size_t count, int ms = 5000) { return pty.Receive(count, ms); }
    void Go() { pty.CloseMaster(); }
    std::string LostMessage() const { return "Error reading port COM1: " + pty.SlavePath() + ": hung up"; }
    void ExpectWriteError(const SerialLineError& e) const {
        EXPECT_EQ(e.what(), "Error writing port COM1: " + pty.SlavePath() + ": input/output error");
        EXPECT_EQ(e.errorCode, EIO);
    }
};

// A network line to ser2net, whose serial side is a pseudo-terminal that
// the test holds.
template <bool Rfc2217>
struct Ser2netLine {
    // A connection may take a write or two before the server's reset comes
    // back.
    static constexpr bool kRefusesTheFirstWriteAfterLoss = false;
    Pty device;
    std::unique_ptr<Ser2net> server = std::make_unique<Ser2net>(std::vector<Ser2net::Port>{{device.SlavePath(), Rfc2217}});
    const std::string address = server->Address(0);

    std::unique_ptr<SerialLine> Open(MainThreadQueue& queue) { return OpenSerialLine(ResolvePort(address), 9600, queue); }
    void Send(const std::vector<uint8_t>& bytes, SerialLine*) { device.Send(bytes); }
    std::vector<uint8_t> Receive(size_t count, int ms = 5000) { return device.Receive(count, ms); }
    // ser2net ended at once, as a server that fails ends: the connection drops.
    void Go() { server->Kill(); }
    std::string LostMessage() const { return "Error reading port " + address + ": closed by the server"; }
    void ExpectWriteError(const SerialLineError& e) const {
        EXPECT_EQ(std::string(e.what()).rfind("Error writing port " + address + ": ", 0), 0u) << e.what();
    }
};

// The line to the device inside the program (--simulator). Its far end
// only answers and never goes; bytes it sends unasked are seen when the
// line next writes, so Send writes a byte the device ignores after them.
struct Simulated {
    SimDevice device;

    std::unique_ptr<SerialLine> Open(MainThreadQueue& queue) { return std::make_unique<SimulatedLine>("COM1", device, queue); }
    void Send(const std::vector<uint8_t>& bytes, SerialLine* line) {
        device.SendUnasked(bytes);
        if (line) line->Write(std::vector<uint8_t>{0x00});
    }
};

struct NetworkRfc2217 : Ser2netLine<true> {};
struct NetworkRaw : Ser2netLine<false> {};

}  // namespace carrier

namespace {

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

// Runs `work` on a helper thread and gives it 3 s: long enough for any
// machine, so that only a hang fails. A hung thread can be neither joined
// nor left behind, so the test program reports it and ends.
void MustFinish(const char* what, const std::function<void()>& work) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread helper([&] {
        work();
        finished.set_value();
    });
    if (done.wait_for(3s) != std::future_status::ready) {
        std::fprintf(stderr, "Hung: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    helper.join();
}

// A line over `Carrier`, opened at the start of each test, with its
// batches and its loss collected. The far end outlives the line.
template <class Carrier>
class Line : public ::testing::Test {
protected:
    void SetUp() override {
        line = far.Open(queue);
        line->onRead = std::ref(batches);
        line->onLost = [this](const SerialLineError& e) { lost.push_back(e); };
    }

    std::vector<uint8_t> Received() const { return batches.Bytes(); }
    bool ReceiveUntil(size_t count, int ms = 5000) {
        return queue.RunUntil([&] { return Received().size() >= count; }, ms);
    }
    bool Receiving() const { return dynamic_cast<const LineCore&>(*line).Receiving(); }
    // Waits for the receiving thread to end, as it does once the line is lost.
    void WaitUntilNotReceiving() {
        for (int i = 0; i < 300 && Receiving(); ++i) std::this_thread::sleep_for(10ms);
    }
    // Waits until the loss has been reported in the main thread.
    bool LossReported() {
        return queue.RunUntil([&] { return !lost.empty(); }, 3000);
    }

    Carrier far;
    JobQueue queue;
    Batches batches;
    std::vector<SerialLineError> lost;
    std::unique_ptr<SerialLine> line;
};

template <class Carrier>
class LineToAFarEnd : public Line<Carrier> {};

using EveryCarrier = ::testing::Types<carrier::PtyPort, carrier::NetworkRfc2217, carrier::NetworkRaw, carrier::Simulated>;
using CarriersWithAFarEnd = ::testing::Types<carrier::PtyPort, carrier::NetworkRfc2217, carrier::NetworkRaw>;

}  // namespace

TYPED_TEST_SUITE(Line, EveryCarrier);
TYPED_TEST_SUITE(LineToAFarEnd, CarriersWithAFarEnd);

// ------------------------------------------------- every carrier's states

TYPED_TEST(Line, DestroysPromptlyWhileWaitingForBytes) {
    // The wake-up ends the wait.
    MustFinish("destroying a line that waits for bytes", [&] { this->line.reset(); });
}

TYPED_TEST(Line, DestroysPromptlyInAHandOverThatTheMainThreadNeverServes) {
    std::atomic<int> events = 0;
    this->line->onRead = [&](const std::vector<uint8_t>&, uint64_t) { ++events; };
    this->far.Send({1, 2}, this->line.get());
    std::this_thread::sleep_for(100ms);
    MustFinish("destroying a line during a hand-over", [&] { this->line.reset(); });
    this->queue.RunFor(100);  // the posted hand-over runs now: it must do nothing
    EXPECT_EQ(events, 0);
}

// As an owner that replaces its line may; the helper thread is the main
// thread here.
TYPED_TEST(Line, DestroysPromptlyInsideItsOwnDataEvent) {
    int events = 0;
    this->line->onRead = [&](const std::vector<uint8_t>&, uint64_t) {
        ++events;
        this->line.reset();
    };
    this->far.Send({1}, this->line.get());
    bool freed = false;
    MustFinish("destroying a line in its data event",
               [&] { freed = this->queue.RunUntil([&] { return !this->line; }, 3000); });
    EXPECT_TRUE(freed);
    this->far.Send({2}, this->line.get());
    this->queue.RunFor(50);
    EXPECT_EQ(events, 1);
}

// -------------------------------------------- the states a far end brings

TYPED_TEST(LineToAFarEnd, DestroysPromptlyInsideItsLostLineEvent) {
    this->line->onLost = [&](const SerialLineError&) { this->line.reset(); };
    this->far.Go();
    MustFinish("destroying a line in its lost-line event",
               [&] { EXPECT_TRUE(this->queue.RunUntil([&] { return !this->line; }, 3000)); });
}

TYPED_TEST(LineToAFarEnd, DestroysPromptlyOnceItsLineIsLost) {
    this->far.Go();
    EXPECT_TRUE(this->LossReported());
    this->WaitUntilNotReceiving();
    EXPECT_FALSE(this->Receiving());
    MustFinish("destroying a line that was lost", [&] { this->line.reset(); });
}

TYPED_TEST(LineToAFarEnd, DestroysPromptlyWhileTheFarEndKeepsSending) {
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        while (!stop) {
            this->far.Send({0x55}, nullptr);
            std::this_thread::sleep_for(100us);
        }
    });
    this->queue.RunFor(30);
    MustFinish("destroying a line that is receiving", [&] { this->line.reset(); });
    this->queue.RunFor(30);
    stop = true;
    sender.join();
}

TYPED_TEST(LineToAFarEnd, DestroysPromptlyWithWritesQueuedThatTheFarEndNeverTakes) {
    // More than the kernel holds between the ends, a connection's buffers
    // included, while the far end reads nothing.
    this->line->Write(std::vector<uint8_t>(1 << 24, 0xAA));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(this->line->LastWriteLeft());  // some are still on their way
    MustFinish("destroying a line with writes queued", [&] { this->line.reset(); });
}

// --------------------------------------------------------- bytes, loss

TYPED_TEST(LineToAFarEnd, PassesEveryByteValueBothWays) {
    const std::vector<uint8_t> bytes = TelnetsHardestBytes();
    this->far.Send(bytes, this->line.get());
    ASSERT_TRUE(this->ReceiveUntil(bytes.size()));
    this->queue.RunFor(100);
    EXPECT_EQ(this->Received(), bytes);
    EXPECT_TRUE(this->far.Receive(1, 200).empty());  // nothing echoed back

    this->line->Write(bytes);
    EXPECT_EQ(this->far.Receive(bytes.size()), bytes);
    EXPECT_TRUE(this->far.Receive(1, 200).empty());  // and nothing else: no Telnet on the line
    EXPECT_EQ(this->queue.RunFor(100), 0);            // and nothing came back to us
}

TYPED_TEST(LineToAFarEnd, WritesLeaveInCallOrderWithoutBlocking) {
    // More than the line holds while the far end does not read yet: the
    // line queues the rest, and Write never waits.
    std::vector<uint8_t> expected;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> packet = {0xEE, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xFF};
        if (i % 2) packet.insert(packet.end(), 8, static_cast<uint8_t>(i));
        this->line->Write(packet);
        expected.insert(expected.end(), packet.begin(), packet.end());
    }
    const auto writing = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(this->far.Receive(expected.size()), expected);
    EXPECT_LT(writing, 2s);  // a bound for a hang, not a speed goal
    this->line->Drain();
}

// A line that goes away (the far end closed, an adapter pulled out, the
// server ended) is reported once, in the main thread, with the device and
// the cause; writes then fail, and say so.
TYPED_TEST(LineToAFarEnd, ALostLineIsReportedOnceAndWritesThenFail) {
    this->line->Write(std::vector<uint8_t>{1, 2, 3});
    ASSERT_EQ(this->far.Receive(3).size(), 3u);
    this->far.Go();
    EXPECT_TRUE(this->LossReported());
    this->queue.RunFor(100);
    ASSERT_EQ(this->lost.size(), 1u);
    EXPECT_EQ(this->lost[0].what(), this->far.LostMessage());
    EXPECT_EQ(this->lost[0].kind, LineErrorKind::Gone);
    EXPECT_TRUE(this->line->Failed());
    this->WaitUntilNotReceiving();
    EXPECT_FALSE(this->Receiving());

    std::optional<SerialLineError> refused;
    try {
        this->line->Write(std::vector<uint8_t>{4});
        if (!TypeParam::kRefusesTheFirstWriteAfterLoss) {
            std::this_thread::sleep_for(50ms);
            this->line->Write(std::vector<uint8_t>{5});
            this->line->Drain();
        }
    } catch (const SerialLineError& e) {
        refused = e;
    }
    ASSERT_TRUE(refused) << "no error writing to a lost line";
    this->far.ExpectWriteError(*refused);
    EXPECT_EQ(refused->kind, LineErrorKind::Gone) << refused->what();
    // Drain says it too.
    try {
        this->line->Drain();
        ADD_FAILURE() << "no error draining a lost line";
    } catch (const SerialLineError& e) {
        EXPECT_STREQ(e.what(), refused->what());
    }
}
