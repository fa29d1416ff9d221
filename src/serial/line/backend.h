// What carries a line's bytes: a local serial port (one back end for each
// system), a connection to a serial server, a device inside the program.
// LineCore drives a back end from two threads of its own, one receiving and
// one sending, and from the main thread; each call below says which. The
// back end is opened and configured by its constructor, and given back and
// closed by its destructor, which runs once both threads have ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vmtr {

class LineBackend {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~LineBackend() = default;

    // The receiving thread: waits until bytes have come and appends them
    // (one or more) to `batch`; false, with nothing appended, once
    // Interrupt has been called. Raises SerialLineError when the line has
    // ended (a read failed, the far end hung up or was pulled out).
    // `epoch` is the line's input epoch (see SerialLine::DiscardInput):
    // `taken` gets its value as it was when the bytes began to be taken
    // from the system, so that bytes that came before a DiscardInput never
    // carry the epoch it started, and bytes that came after it always do.
    virtual bool Receive(std::vector<uint8_t>& batch, const std::atomic<uint64_t>& epoch, uint64_t& taken) = 0;

    // Writes what the line takes now, without waiting; returns how many of
    // `bytes` it took (0 to all). What it took leaves in order. Called by
    // one thread at a time: the main thread while nothing is queued, else
    // the sending thread. Raises SerialLineError when the line has failed.
    virtual size_t SendSome(std::span<const uint8_t> bytes) = 0;
    // The sending thread: waits until SendSome can take more; false once
    // Interrupt has been called. Raises SerialLineError.
    virtual bool WaitSendable() = 0;
    // The sending thread: waits until every byte taken so far has left the
    // program (the system has it) and returns when the last of them left;
    // nothing once Interrupt has been called. Raises SerialLineError.
    virtual std::optional<Clock::time_point> WaitSent() = 0;
    // The main thread, once everything queued was taken: waits until every
    // byte has left the machine. Raises SerialLineError.
    virtual void Drain() = 0;

    // The main thread, right after a new input epoch began: drops bytes
    // that have come and not been received, and makes a read already under
    // way (which took the old epoch) begin again. Raises SerialLineError
    // when what it met shows that the line has failed.
    virtual void DiscardReceived() = 0;

    // Any thread: Receive, WaitSendable and WaitSent return at once, now
    // and for good.
    virtual void Interrupt() = 0;
};

}  // namespace vmtr
