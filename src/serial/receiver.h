// What the receive threads of a port share on every system (comport_posix.cpp,
// comport_win.cpp): handing each batch, and the line's end, to the port in
// the main thread. Each hand-over's job owns a copy of what it carries: the
// data event may free the port, and with it the thread and what it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "serial/comport.h"
#include "serial/line.h"

namespace vmtr {

class PortReceiver {
public:
    PortReceiver(const PortReceiver&) = delete;
    PortReceiver& operator=(const PortReceiver&) = delete;

    // The thread has not ended on a failure of the line.
    bool Running() const { return !ended_; }

protected:
    PortReceiver(TComPort& port, const std::atomic<uint64_t>& epoch, MainThreadQueue& mainThread)
        : port_(port), epoch_(epoch), handOver_(mainThread) {}
    ~PortReceiver() = default;

    // The input epoch now: taken before a read, so that bytes read before a
    // DiscardInput never carry the epoch it started.
    uint64_t Epoch() const { return epoch_; }
    // From the receive thread: `batch` to the port's data event. False when
    // the port is going; the thread then ends.
    bool Hand(const std::vector<uint8_t>& batch, uint64_t epoch) {
        return handOver_.Run([port = &port_, batch, epoch] { port->DoRead(batch, epoch); });
    }
    // From the receive thread: the line has ended; said once.
    void Lose(const EComPortError& error) {
        handOver_.Run([port = &port_, error] { port->DoLost(error); });
    }
    // From the owner, first: a hand-over waiting for the main thread ends.
    void CancelHandOver() { handOver_.Cancel(); }
    void End() { ended_ = true; }
    const std::string& Name() const { return port_.Name(); }

private:
    TComPort& port_;
    const std::atomic<uint64_t>& epoch_;
    HandOver handOver_;
    std::atomic<bool> ended_{false};
};

}  // namespace vmtr
