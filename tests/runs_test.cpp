// The programming and reading runs, tick by tick, over a pseudo-terminal
// whose far end the test plays.
#include <gtest/gtest.h>

#include <atomic>

#include "pty_helpers.h"
#include "serial/local/serial_port.h"
#include "protocol/runs.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// A main-thread queue that tells how many hand-overs the receive thread has
// posted, so that a test can hold a batch back until after the next tick.
class CountingQueue : public MainThreadQueue {
public:
    void Post(std::function<void()> job) override {
        ++posted;
        jobs.Post(std::move(job));
    }
    std::atomic<int> posted = 0;
    JobQueue jobs;
};

// A run over a pty, with what the run told collected.
struct RunOverPty : RunEvents {
    Pty line;
    CountingQueue queue;
    std::unique_ptr<SerialPort> port;
    DeviceRuns run;
    int noAnswers = 0;
    std::vector<DeviceImage> readings;   // confirmed readings
    std::vector<std::string> failures;

    RunOverPty() {
        MapPort(1, line.SlavePath());
        port = std::make_unique<SerialPort>(1, 9600, queue);
        port->onRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) { run.Collect(data, epoch); };
    }
    void SetProgress(int) override {}
    void NoAnswer(int, uint32_t) override { ++noAnswers; }
    void ProgrammingStopped(int) override {}
    void ReadingFailed(const std::string& why) override { failures.push_back(why); }
    void ReadingDone(const DeviceImage& image) override { readings.push_back(image); }

    void Tick() { run.Tick(port.get(), *this); }
    // Bytes from the far end, handed over before the test goes on.
    void Send(const std::vector<uint8_t>& bytes) {
        const int before = queue.posted;
        line.Send(bytes);
        ASSERT_TRUE(WaitPosted(before + 1));
        Settle();
    }
    // Runs the hand-overs already posted, as the main thread does between ticks.
    void Settle() { queue.jobs.RunFor(0); }
    // The far end answers the outstanding request with `batches`, each
    // arriving on its own.
    void Answer(const std::vector<std::vector<uint8_t>>& batches) {
        ASSERT_EQ(line.Receive(4).size(), 4u);
        for (const auto& batch : batches) {
            const int before = queue.posted;
            line.Send(batch);
            ASSERT_TRUE(WaitPosted(before + 1));
            Settle();
        }
    }
    bool WaitPosted(int count) {
        for (int i = 0; i < 300 && queue.posted < count; ++i) std::this_thread::sleep_for(1ms);
        return queue.posted >= count;
    }
};

std::vector<uint8_t> Bytes(int count, uint8_t value) { return std::vector<uint8_t>(static_cast<size_t>(count), value); }

}  // namespace

TEST(DeviceRuns, AnAnswerCountsOnlyWhenExactlyEightBytesCameBeforeTheNextTick) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> batches;
        bool counts;
    } cases[] = {
        {"one batch", {Bytes(8, 0x11)}, true},
        {"three and five", {Bytes(3, 0x11), Bytes(5, 0x11)}, true},
        {"one at a time", std::vector<std::vector<uint8_t>>(8, Bytes(1, 0x11)), true},
        {"nothing", {}, false},
        {"seven", {Bytes(7, 0x11)}, false},
        {"nine in one batch", {Bytes(9, 0x11)}, false},
        {"a late surplus byte in a batch of its own", {Bytes(8, 0x11), Bytes(1, 0xA5)}, false},
        {"three hundred noise bytes", std::vector<std::vector<uint8_t>>(3, Bytes(100, 0xA5)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOverPty r;
        r.run.StartReading();
        r.Tick();  // asks for offset 0
        r.Answer(c.batches);
        r.Tick();  // takes the answer and asks for offset 8, or gives up
        EXPECT_EQ(r.noAnswers, c.counts ? 0 : 1);
        EXPECT_EQ(r.run.ReadOffset(), c.counts ? 8 : -1);
        const auto expected = c.counts ? Bytes(8, 0x11) : Bytes(8, 0x00);
        EXPECT_EQ(std::vector<uint8_t>(r.run.ReadSoFar().bytes.begin(), r.run.ReadSoFar().bytes.begin() + 8), expected);
    }
}

// The last answer is taken at the tick after it, and the reading counts
// only when the line then stays quiet for one more tick: a byte in it is
// the tail of an answer carried over.
TEST(DeviceRuns, AReadingCountsOnlyAfterAQuietTickAfterItsLastAnswer) {
    enum class Surplus { None, BeforeTheTick, AfterTheTick };
    for (Surplus surplus : {Surplus::None, Surplus::BeforeTheTick, Surplus::AfterTheTick}) {
        SCOPED_TRACE(static_cast<int>(surplus));
        RunOverPty r;
        r.run.StartReading();
        for (int offset = 0; offset < ImageSize; offset += StepBytes) {
            r.Tick();
            r.Answer({Bytes(8, 0x00)});
        }
        if (surplus == Surplus::BeforeTheTick) r.Send({0xA5});
        EXPECT_EQ(r.run.ReadOffset(), 504);
        r.Tick();  // takes the last answer, or finds it garbled
        if (surplus == Surplus::AfterTheTick) r.Send({0xA5});
        EXPECT_TRUE(r.readings.empty());  // nothing counts before the quiet tick
        r.Tick();
        EXPECT_EQ(r.run.ReadOffset(), -1);
        EXPECT_EQ(r.readings.size(), surplus == Surplus::None ? 1u : 0u);
        EXPECT_EQ(r.noAnswers, surplus == Surplus::BeforeTheTick ? 1 : 0);
        EXPECT_EQ(r.failures.size(), surplus == Surplus::AfterTheTick ? 1u : 0u);
        if (surplus == Surplus::None) {
            EXPECT_EQ(r.readings[0].bytes, DeviceImage{}.bytes);
        }
        r.Tick();
        EXPECT_TRUE(r.line.Receive(1, 50).empty());  // and nothing more is asked
    }
}

// A stray byte, then answers whose last byte comes just after the tick:
// each request counts one stale byte and seven of its own as eight. The
// counts cannot tell; the quiet tick at the end does.
TEST(DeviceRuns, AnswersShiftedByAStrayByteFailTheReading) {
    RunOverPty r;
    std::array<uint8_t, ImageSize> device{};
    for (int i = 0; i < ImageSize; ++i) device[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    r.run.StartReading();
    std::vector<uint8_t> carried = {0xA5};  // the stray byte
    for (int offset = 0; offset < ImageSize; offset += StepBytes) {
        r.Tick();
        ASSERT_EQ(r.line.Receive(4).size(), 4u);
        std::vector<uint8_t> now = carried;
        now.insert(now.end(), device.begin() + offset, device.begin() + offset + 7);
        r.Send(now);
        carried = {device[static_cast<size_t>(offset + 7)]};  // comes after the next tick
    }
    r.Tick();  // takes the last "answer"
    r.Send(carried);
    r.Tick();
    EXPECT_EQ(r.noAnswers, 0);
    EXPECT_TRUE(r.readings.empty());
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0],
              "1 byte came after the device's last answer: its answers may have been taken shifted, so nothing of "
              "this reading is used. Check the line and read again.");
}

TEST(DeviceRuns, BytesReadBeforeARequestNeverAnswerIt) {
    RunOverPty r;
    r.run.StartReading();
    r.Tick();
    r.Answer({Bytes(8, 0x11)});
    // Junk that the receive thread has already read, but the main thread
    // has not yet handled, when the next request goes out.
    const int before = r.queue.posted;
    r.line.Send(Bytes(8, 0xEE));
    ASSERT_TRUE(r.WaitPosted(before + 1));
    r.Tick();  // takes the first answer, asks for offset 8
    ASSERT_EQ(r.line.Receive(4), (std::vector<uint8_t>{0xEE, 0x02, 0x70, 0x08}));
    r.Settle();  // the junk is handed over now, after the request
    EXPECT_FALSE(r.run.AnswerComplete());
    r.line.Send(Bytes(8, 0x22));
    r.WaitPosted(before + 2);
    r.Settle();
    EXPECT_TRUE(r.run.AnswerComplete());
    r.Tick();
    EXPECT_EQ(r.noAnswers, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.run.ReadSoFar().bytes.begin() + 8, r.run.ReadSoFar().bytes.begin() + 16), Bytes(8, 0x22));
}

TEST(DeviceRuns, ProgrammingSendsEveryPacketOnceAndEnds) {
    RunOverPty r;
    ParamTable params = StartParams();
    params[KitsParam].values.Put(3, params[KitsParam].choices.Get(2));
    DeviceImage expected;
    ParamsToImage(params, expected);
    r.run.StartProgramming();
    EXPECT_TRUE(r.run.ProgrammingDue());
    r.run.SetProgramImage(expected);
    std::vector<uint8_t> sent;
    for (int tick = 0; tick < 64; ++tick) {
        r.Tick();
        const auto packet = ProgramPacket(expected.bytes, tick * 8);
        ASSERT_EQ(r.line.Receive(12), std::vector<uint8_t>(packet.begin(), packet.end())) << tick;
    }
    EXPECT_EQ(r.run.ProgramOffset(), -1);
    r.Tick();
    EXPECT_TRUE(r.line.Receive(1, 50).empty());
}
