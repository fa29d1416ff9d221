#include "sim/simulated_line.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vmtr {

namespace {

// The device takes every byte as it is written; what falls due from it is
// received batch by batch, each when it is due.
class SimulatedBackend final : public LineBackend {
public:
    explicit SimulatedBackend(SimDevice& device) : device_(device) {}

    bool Receive(std::vector<uint8_t>& batch, const std::atomic<uint64_t>& epoch, uint64_t& taken) override {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // Under the lock that DiscardReceived takes: what falls due now
            // carries the epoch in force when it did.
            for (std::vector<uint8_t>& bytes : device_.TakeDue()) due_.push_back({epoch, std::move(bytes)});
            if (!due_.empty()) {
                taken = due_.front().epoch;
                batch.insert(batch.end(), due_.front().bytes.begin(), due_.front().bytes.end());
                due_.pop_front();
                return true;
            }
            const auto next = device_.NextDue();
            const auto woken = [&] { return stop_ || written_; };
            if (next == SimDevice::Clock::time_point::max())
                wake_.wait(lock, woken);
            else
                wake_.wait_until(lock, next, woken);
            written_ = false;
        }
        return false;
    }

    size_t SendSome(std::span<const uint8_t> bytes) override {
        device_.Receive(bytes);
        std::lock_guard lock(mutex_);
        lastTaken_ = Clock::now();
        written_ = true;  // the device may have answers due
        wake_.notify_all();
        return bytes.size();
    }

    bool WaitSendable() override { return !Stopped(); }

    std::optional<Clock::time_point> WaitSent() override {
        std::lock_guard lock(mutex_);
        if (stop_) return std::nullopt;
        return lastTaken_;
    }

    void Drain() override {}  // the device has taken every byte at SendSome

    void DiscardReceived() override {
        std::lock_guard lock(mutex_);
        due_.clear();
    }

    void Interrupt() override {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }

private:
    bool Stopped() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    SimDevice& device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    struct Due {
        uint64_t epoch;
        std::vector<uint8_t> bytes;
    };
    std::deque<Due> due_;  // fallen due, not yet received
    bool stop_ = false;
    bool written_ = false;
    Clock::time_point lastTaken_{};
};

}  // namespace

SimulatedLine::SimulatedLine(std::string name, SimDevice& device, MainThreadQueue& mainThread)
    : LineCore(name, std::make_unique<SimulatedBackend>(device), mainThread, "") {}

}  // namespace vmtr
