// A line to the device, whatever carries it (a serial port, a device inside
// the program), and the main thread's side of what it delivers: bytes are
// read on a thread of the line's own and handed to the main thread, which
// alone runs the program's logic.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtr {

// A failure of the serial line. The message begins with the component's
// fixed text ("Error opening port COM1") and, where a device was involved,
// goes on with ": ", the device path and why the system refused it.
class EComPortError : public std::runtime_error {
public:
    explicit EComPortError(const std::string& message, int errorCode = 0);
    // The system's error number of the call that failed (errno, or
    // GetLastError on Windows); 0 when no system call failed.
    int ErrorCode;
};

// The main thread's side of the hand-over: Post is called from another
// thread and must run `job` soon in the main thread. The window supplies one
// over its event loop; tests and tools supply JobQueue.
class MainThreadQueue {
public:
    virtual ~MainThreadQueue() = default;
    virtual void Post(std::function<void()> job) = 0;
};

// A MainThreadQueue for programs without an event loop: the thread that
// calls RunFor is the main thread.
class JobQueue : public MainThreadQueue {
public:
    void Post(std::function<void()> job) override;
    // Runs the jobs that arrive within `milliseconds`; returns how many ran.
    int RunFor(int milliseconds);
    // Runs jobs until `done` holds or `milliseconds` have passed; returns done().
    bool RunUntil(const std::function<bool()>& done, int milliseconds);
    // Runs jobs until `done` holds or `deadline` has come; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

private:
    bool RunOne(std::chrono::steady_clock::time_point deadline);
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> jobs_;
};

// Data event: the bytes of one batch (1 or more) in the order they arrived,
// and the input epoch that was in force when they were read (see
// SerialLine::DiscardInput). Runs in the main thread.
using TReadEvent = std::function<void(const std::vector<uint8_t>& Data, uint64_t Epoch)>;
// The line has failed for good (a read failed, the line hung up, the
// adapter was pulled out). Runs once, in the main thread; nothing is
// received after it.
using TLostEvent = std::function<void(const EComPortError& Error)>;

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // "COM1", or the device path the user gave; messages show it.
    virtual const std::string& Name() const = 0;
    // Queues a copy of `bytes` for sending and returns at once. Bytes leave
    // in call order. Raises "Error writing port COMn" when the line has failed.
    virtual void Write(std::span<const uint8_t> bytes) = 0;
    // Waits until every byte written so far has left. Raises "Error writing
    // port COMn" when the line failed first. For programs that end right
    // after their last write.
    virtual void Drain() = 0;
    // Drops every received byte not yet delivered and starts a new input
    // epoch, unique among all lines: batches read from now on carry it.
    // Returns it.
    virtual uint64_t DiscardInput() = 0;

    // Assigned by the owner right after construction, in the main thread.
    // While FOnRead is empty, batches are dropped.
    TReadEvent FOnRead;
    TLostEvent FOnLost;
};

// A new input epoch, never handed out before in this process.
uint64_t NewInputEpoch();

// Runs jobs of a line's thread in the main thread and waits until each has
// run there. Whoever ends the line cancels first: a thread waiting then
// returns at once, and a job not yet run never runs, so nothing reaches a
// line that is gone.
class HandOver {
public:
    explicit HandOver(MainThreadQueue& mainThread) : mainThread_(mainThread) {}
    ~HandOver() { Cancel(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // From the line's thread. Returns false when cancelled (the job then
    // may not have run).
    bool Run(std::function<void()> job);
    // From the owner's thread; every later Run returns false at once.
    void Cancel();

private:
    struct Pending;
    MainThreadQueue& mainThread_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Pending> pending_;
};

}  // namespace vmtr
