// The part of every line that is the same whatever carries its bytes: the
// receiving thread that hands each batch to the main thread and waits until
// it has been handled there, the sending thread that takes what the line
// could not take at once, the input epochs, the one report of a line that
// failed, and the order of clean-up. A back end (backend.h) does the
// system's or the carrier's own calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/line/backend.h"
#include "serial/line/line.h"

namespace vmtr {

class LineCore : public SerialLine {
public:
    ~LineCore() override;
    LineCore(const LineCore&) = delete;
    LineCore& operator=(const LineCore&) = delete;

    const std::string& Name() const override { return name_; }
    void Write(std::span<const uint8_t> bytes) override;
    std::optional<Clock::time_point> LastWriteLeft() const override;
    bool Failed() const override;
    void Drain() override;
    uint64_t DiscardInput() override;

    // The receiving thread runs: the line has not ended.
    bool Receiving() const { return receiving_; }

protected:
    // Starts the threads over `backend`, opened already. Raises
    // SerialLineError ("Error opening port NAME: DEVICE: ...") when the system
    // has no thread for them; the back end is closed then.
    LineCore(std::string name, std::unique_ptr<LineBackend> backend, MainThreadQueue& mainThread,
             const std::string& device);

private:
    void ReceiveLoop();
    void SendLoop();
    // The line has failed (`error`): the first failure is kept and reported
    // once, by the receiving thread. Holds mutex_.
    void FailLocked(const SerialLineError& error);
    void Deliver(const std::vector<uint8_t>& batch, uint64_t epoch);
    void DeliverLoss(const SerialLineError& error);
    // Stops and joins the threads; a hand-over waiting for the main thread
    // is cancelled first, so that this may run inside the line's own event.
    void Stop();

    const std::string name_;
    std::unique_ptr<LineBackend> backend_;
    HandOver handOver_;
    std::atomic<uint64_t> epoch_{0};
    std::atomic<bool> receiving_{true};

    mutable std::mutex mutex_;
    std::condition_variable work_;   // the sending thread has something to do
    std::condition_variable sent_;   // the queue has emptied, or the line failed
    std::vector<uint8_t> queue_;     // what the line did not take at once, in call order
    uint64_t taken_ = 0;             // the back end's takings so far ...
    uint64_t confirmed_ = 0;         // ... and how many of them are known to have left
    Clock::time_point lastLeft_{};   // when the last confirmed ones left
    bool stopping_ = false;
    std::optional<SerialLineError> failure_;       // the line's failure, once it failed
    bool lossReported_ = false;                  // and it has been reported
    std::optional<SerialLineError> writeFailure_;  // what a write met after that

    std::thread sender_;
    std::thread receiver_;
};

}  // namespace vmtr
