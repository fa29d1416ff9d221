// The one tick driver, on a line whose far end the test plays and on a
// clock the test moves: when each tick is due, and that a run needs no
// tick after its last step.
#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "protocol/tick_driver.h"

using namespace vmtr;
using namespace std::chrono_literals;
using Clock = TickDriver::Clock;

namespace {

// A line that takes every write at once; its far end is the test.
struct FakeLine : SerialLine {
    std::string name = "COM1";
    std::vector<std::vector<uint8_t>> frames;
    uint64_t epoch = 0;
    const std::string& Name() const override { return name; }
    void Write(std::span<const uint8_t> bytes) override { frames.emplace_back(bytes.begin(), bytes.end()); }
    std::optional<Clock::time_point> LastWriteLeft() const override { return Clock::time_point{}; }  // at once
    bool Failed() const override { return false; }
    void Drain() override {}
    uint64_t DiscardInput() override { return epoch = NewInputEpoch(); }
};

struct Events : RunEvents {
    int done = 0;
    int noAnswers = 0;
    void SetProgress(int) override {}
    void NoAnswer(int, uint32_t) override { ++noAnswers; }
    void ReadingFailed(const std::string&) override {}
    void ReadingDone(const DeviceImage&) override { ++done; }
    void ProgrammingStopped(int) override {}
};

// A clock the test moves.
struct FakeClock {
    Clock::time_point now = Clock::time_point{} + 1h;
    TickDriver::Now Reader() {
        return [this] { return now; };
    }
};

// Runs over a line whose far end the test is, ticked on the test's clock.
struct Driven {
    FakeLine line;
    Events events;
    DeviceRuns runs;
    FakeClock clock;
    TickDriver driver{clock.Reader()};
    std::optional<Clock::time_point> Tick(const std::function<void()>& beforeStep = {}) {
        return driver.Tick(runs, &line, events, beforeStep);
    }
};

}  // namespace

// Programming: 64 ticks an interval apart; none after the last packet, and
// the next run's first step an interval after it.
TEST(TickDriver, AProgrammingRunEndsWithItsLastPacket) {
    Driven d;
    auto& [line, events, runs, clock, driver] = d;
    runs.StartProgramming();
    EXPECT_EQ(driver.FirstStepDue(), clock.now);  // nothing sent yet: at once
    for (int packet = 0; packet < PacketCount; ++packet) {
        const auto next = d.Tick();
        if (packet < PacketCount - 1) {
            ASSERT_TRUE(next) << packet;
            EXPECT_EQ(*next - clock.now, TickSchedule::Interval);
            clock.now = *next;
        } else {
            EXPECT_FALSE(next);  // done: no tick to wait for
        }
    }
    EXPECT_EQ(line.frames.size(), size_t(PacketCount));
    const Clock::time_point lastSent = clock.now;
    clock.now += 30ms;
    EXPECT_EQ(driver.FirstStepDue(), lastSent + TickSchedule::Interval);
    clock.now += 1s;
    EXPECT_EQ(driver.FirstStepDue(), clock.now);
}

// Reading: the last answer is taken a tick after its request, the line must
// stay quiet a tick more; then the run ends at once, and the next reading
// may ask at once, its last request being two intervals gone.
TEST(TickDriver, AReadingEndsWithItsQuietTickAndTheNextBeginsAtOnce) {
    Driven d;
    auto& [line, events, runs, clock, driver] = d;
    runs.StartReading();
    int ticks = 0;
    Clock::time_point lastRequest{};
    for (std::optional<Clock::time_point> next = clock.now; next; ++ticks) {
        clock.now = *next;
        const size_t before = line.frames.size();
        next = d.Tick();
        if (line.frames.size() > before) {
            lastRequest = clock.now;
            runs.Collect(std::vector<uint8_t>(AnswerSize, 0x00), line.epoch);
        }
        ASSERT_LT(ticks, 100);
    }
    EXPECT_EQ(ticks, PacketCount + 2);  // 64 requests, the last answer taken, the quiet tick
    EXPECT_EQ(clock.now - lastRequest, 2 * TickSchedule::Interval);
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(events.noAnswers, 0);
    EXPECT_EQ(driver.FirstStepDue(), clock.now);
}

// A run armed while the last frame is less than an interval gone waits for
// the rest of it; the step before it (the image) runs only when the tick goes.
TEST(TickDriver, AFirstStepKeepsTheIntervalAfterTheLastFrame) {
    Driven d;
    auto& [line, events, runs, clock, driver] = d;
    runs.StartProgramming();
    int prepared = 0;
    const Clock::time_point sent = clock.now;
    ASSERT_TRUE(d.Tick([&] { ++prepared; }));
    EXPECT_EQ(prepared, 1);
    runs.Reset();
    EXPECT_FALSE(driver.Next(runs));
    clock.now += 40ms;
    EXPECT_EQ(driver.FirstStepDue(), sent + TickSchedule::Interval);
}
