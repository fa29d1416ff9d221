// The programming and reading runs, tick by tick, over a pseudo-terminal
// whose far end the test plays.
#include <gtest/gtest.h>

#include <atomic>

#include "pty_helpers.h"
#include "serial/transfer.h"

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

// A run over a pty, with what the host was told collected.
struct RunOverPty : TransferHost {
    Pty line;
    CountingQueue queue;
    std::unique_ptr<TComPort> port;
    ParamTable params = StartParams();
    T_Data image;
    TTransfer run{params, image};
    int noAnswers = 0;
    int shown = 0;

    RunOverPty() {
        MapPort(1, line.SlavePath());
        port = std::make_unique<TComPort>(1, 9600, queue);
        port->FOnRead = [this](TReadThread& sender, const std::vector<uint8_t>& data) { run.Collect(sender, data); };
    }
    TComPort* OpenPort() override { return port.get(); }
    void FormToParams() override {}
    void ParamsToForm() override { ++shown; }
    void SetProgress(int) override {}
    void ShowNoAnswer() override { ++noAnswers; }

    void Tick() { run.Tick(*this); }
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

TEST(TransferRun, AnAnswerCountsOnlyWhenExactlyEightBytesCameBeforeTheNextTick) {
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
        EXPECT_EQ(r.run.ReadPos, c.counts ? 8 : -1);
        const auto expected = c.counts ? Bytes(8, 0x11) : Bytes(8, 0x00);
        EXPECT_EQ(std::vector<uint8_t>(r.run.ReadImage.Buf.begin(), r.run.ReadImage.Buf.begin() + 8), expected);
    }
}

TEST(TransferRun, TheLastAnswerIsDecodedOnlyAtTheTickAfterIt) {
    for (bool surplus : {false, true}) {
        SCOPED_TRACE(surplus ? "a surplus byte after the last answer" : "a clean last answer");
        RunOverPty r;
        const ParamTable before = r.params;
        r.run.StartReading();
        for (int offset = 0; offset < ImageSize; offset += StepBytes) {
            r.Tick();
            r.Answer({Bytes(8, 0x00)});  // all-zero image: every stream setting flips
        }
        if (surplus) {
            r.line.Send({0xA5});
            r.WaitPosted(r.queue.posted + 1);
            r.Settle();
        }
        EXPECT_EQ(r.shown, 0);  // nothing decoded before the last tick
        EXPECT_EQ(r.run.ReadPos, 504);
        r.Tick();
        EXPECT_EQ(r.run.ReadPos, -1);
        EXPECT_EQ(r.shown, surplus ? 0 : 1);
        EXPECT_EQ(r.noAnswers, surplus ? 1 : 0);
        EXPECT_EQ(r.params == before, surplus);
        EXPECT_TRUE(r.line.Receive(1, 50).empty());  // and nothing more is asked
    }
}

TEST(TransferRun, BytesReadBeforeARequestNeverAnswerIt) {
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
    EXPECT_FALSE(r.run.Answered);
    r.line.Send(Bytes(8, 0x22));
    r.WaitPosted(before + 2);
    r.Settle();
    EXPECT_TRUE(r.run.Answered);
    r.Tick();
    EXPECT_EQ(r.noAnswers, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.run.ReadImage.Buf.begin() + 8, r.run.ReadImage.Buf.begin() + 16), Bytes(8, 0x22));
}

TEST(TransferRun, ProgrammingSendsEveryPacketOnceAndEnds) {
    RunOverPty r;
    r.params[P_Kits].Values.Put(3, r.params[P_Kits].Choices.Get(2));
    T_Data expected;
    ParamsToImage(r.params, expected);
    r.run.StartProgramming();
    std::vector<uint8_t> sent;
    for (int tick = 0; tick < 64; ++tick) {
        r.Tick();
        const auto packet = ProgramPacket(expected.Buf.data(), tick * 8);
        ASSERT_EQ(r.line.Receive(12), std::vector<uint8_t>(packet.begin(), packet.end())) << tick;
    }
    EXPECT_EQ(r.run.ProgPos, -1);
    EXPECT_EQ(r.image.Buf, expected.Buf);
    r.Tick();
    EXPECT_TRUE(r.line.Receive(1, 50).empty());
}
