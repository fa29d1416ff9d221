// The part every line shares, over a back end the test steers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "serial/line/line_core.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// A back end that takes every byte at once, and whose Receive and Drain
// wait until the test fails the line or the core interrupts them.
class SteeredBackend : public LineBackend {
public:
    void Fail() {
        std::lock_guard lock(mutex_);
        fail_ = true;
        changed_.notify_all();
    }
    bool Draining() {
        std::lock_guard lock(mutex_);
        return draining_;
    }

    bool Receive(std::vector<uint8_t>&, const std::atomic<uint64_t>&, uint64_t&) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return fail_ || interrupted_; });
        if (interrupted_) return false;
        throw SerialLineError("Error reading port COM1: hung up", 0, LineErrorKind::Gone);
    }
    size_t SendSome(std::span<const uint8_t> bytes) override { return bytes.size(); }
    bool WaitSendable() override { return true; }
    std::optional<Clock::time_point> WaitSent() override { return Clock::now(); }
    void Drain() override {
        std::unique_lock lock(mutex_);
        draining_ = true;
        changed_.wait(lock, [&] { return interrupted_; });  // ends early, without a word, as the real ones do
    }
    // As a connection whose server refuses a setting says it.
    void DiscardReceived() override {
        if (failDiscard) throw SerialLineError("Error reading port COM1: the server refused", 0, LineErrorKind::Gone);
    }
    bool failDiscard = false;
    void Interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool fail_ = false, interrupted_ = false, draining_ = false;
};

class SteeredLine : public LineCore {
public:
    SteeredLine(std::unique_ptr<SteeredBackend> backend, MainThreadQueue& queue)
        : LineCore("COM1", std::move(backend), queue, "") {}
};

}  // namespace

// A line that fails while its last bytes are leaving: Drain says so, so that
// a run never ends as done on a line that was lost meanwhile.
TEST(LineCore, ADrainThatTheLineFailingEndsRaisesTheFailure) {
    JobQueue queue;
    auto owned = std::make_unique<SteeredBackend>();
    SteeredBackend& backend = *owned;
    SteeredLine line(std::move(owned), queue);
    line.Write(std::vector<uint8_t>{1, 2, 3});
    std::thread failer([&] {
        while (!backend.Draining()) std::this_thread::sleep_for(1ms);
        backend.Fail();
    });
    try {
        line.Drain();
        ADD_FAILURE() << "Drain returned on a failed line";
    } catch (const SerialLineError& e) {
        EXPECT_STREQ(e.what(), "Error reading port COM1: hung up");
    }
    failer.join();
    EXPECT_TRUE(line.Failed());
}

// A failure met in the main thread while dropping input is the line's loss,
// reported once as any other, and no error of the request being sent.
TEST(LineCore, AFailureMetDroppingInputIsTheLinesLossSaidOnce) {
    JobQueue queue;
    auto owned = std::make_unique<SteeredBackend>();
    owned->failDiscard = true;
    SteeredLine line(std::move(owned), queue);
    std::vector<std::string> lost;
    line.onLost = [&](const SerialLineError& e) { lost.push_back(e.what()); };
    EXPECT_NO_THROW(line.DiscardInput());
    EXPECT_TRUE(line.Failed());
    EXPECT_TRUE(queue.RunUntil([&] { return !lost.empty(); }, 2000));
    queue.RunFor(50);
    EXPECT_EQ(lost, std::vector<std::string>{"Error reading port COM1: the server refused"});
}
