#include "sim/simulated_line.h"

namespace vmtr {

SimulatedLine::SimulatedLine(std::string name, SimDevice& device, MainThreadQueue& mainThread)
    : name_(std::move(name)), device_(device), handOver_(mainThread) {
    thread_ = std::thread([this] { Run(); });
}

SimulatedLine::~SimulatedLine() {
    handOver_.Cancel();  // so that this may run inside the line's own data event
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SimulatedLine::Write(std::span<const uint8_t> bytes) {
    device_.Receive(bytes);
    {
        std::lock_guard lock(mutex_);
        written_ = true;
    }
    wake_.notify_one();
}

uint64_t SimulatedLine::DiscardInput() {
    epoch_ = NewInputEpoch();
    return epoch_;
}

void SimulatedLine::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const auto due = device_.NextDue();
        const auto woken = [&] { return stop_ || written_; };
        if (due == SimDevice::Clock::time_point::max())
            wake_.wait(lock, woken);
        else
            wake_.wait_until(lock, due, woken);
        written_ = false;
        if (stop_) return;
        lock.unlock();
        for (std::vector<uint8_t>& batch : device_.TakeDue()) {
            // The job owns what it hands over: the data event may free this
            // line, and with it this thread.
            const bool delivered = handOver_.Run([this, batch = std::move(batch), epoch = epoch_.load()] {
                const TReadEvent event = FOnRead;
                if (event) event(batch, epoch);
            });
            if (!delivered) return;
        }
        lock.lock();
    }
}

}  // namespace vmtr
