// A line to a stand-in device inside the program: what `--simulator` puts
// behind COM1, on any system, with no port at all. The device answers on a
// thread of the line's own, and answers reach the main thread as a port's
// would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "serial/line.h"
#include "sim/device.h"

namespace vmtr {

class SimulatedLine final : public SerialLine {
public:
    // `device` must outlive the line.
    SimulatedLine(std::string name, SimDevice& device, MainThreadQueue& mainThread);
    ~SimulatedLine() override;

    const std::string& Name() const override { return name_; }
    void Write(std::span<const uint8_t> bytes) override;
    void Drain() override {}  // the device has taken every byte at Write
    uint64_t DiscardInput() override;

private:
    void Run();

    const std::string name_;
    SimDevice& device_;
    HandOver handOver_;
    std::atomic<uint64_t> epoch_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool written_ = false;  // something was written: the device may have answers due
    std::thread thread_;
};

}  // namespace vmtr
