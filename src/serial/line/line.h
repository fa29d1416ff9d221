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
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtr {

// What kind of failure a line met, the same on every system, for a caller
// that acts on it; the message says it in words.
enum class LineErrorKind {
    NotFound,    // no such device or host
    Permission,  // the user may not open it
    Busy,        // another program holds it
    Gone,        // it was there and went: hung up, pulled out, closed by the far end
    Other,
};

// A failure of the serial line. The message begins with the component's
// fixed text ("Error opening port COM1") and, where a device was involved,
// goes on with ": ", the device path and why the system refused it: the
// causes met most in the program's own words, the same on every system
// ("/dev/ttyUSB0 does not exist", "\\.\COM3 is in use"), any other as ": "
// and the system's own text for the error, as a clause ("/dev/ttyUSB0:
// input/output error", "\\.\COM3: access is denied"); then, where the
// program knows what usually lies behind the cause, advice in parentheses
// ("/dev/ttyUSB0: permission denied (add the user to the dialout group)").
class SerialLineError : public std::runtime_error {
public:
    explicit SerialLineError(const std::string& message, int errorCode = 0, LineErrorKind kind = LineErrorKind::Other);
    // The system's error number of the call that failed (errno, or
    // GetLastError on Windows); 0 when no system call failed.
    int errorCode;
    LineErrorKind kind;
};

// When a local port's call failed: while it was being opened (a device
// that is not there was never had), or once it was open (the same error
// then says that the device went).
enum class PortStage { Opening, Open };

// The failure `what` ("Error writing port COM1") of a call on the device at
// `path`, with the system's error number `code` (errno; GetLastError on
// Windows; 0 on Linux for a line that hung up): the message as
// SerialLineError says, and its kind. Each system has this one place that
// says and classifies its errors (serial_port_posix.cpp,
// serial_port_win.cpp).
SerialLineError PortFailure(const std::string& what, const std::string& path, int code, PortStage stage);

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
using ReadEvent = std::function<void(const std::vector<uint8_t>& Data, uint64_t Epoch)>;
// The line has failed for good (a read failed, the line hung up, the
// adapter was pulled out). Runs once, in the main thread; nothing is
// received after it.
using LostEvent = std::function<void(const SerialLineError& Error)>;

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~SerialLine() = default;

    // "COM1", or the device path the user gave; messages show it.
    virtual const std::string& Name() const = 0;
    // Queues a copy of `bytes` for sending and returns at once. Bytes leave
    // in call order. A line that fails is reported once, through onLost;
    // once that report has been made, Write raises the failure ("Error
    // writing port COMn: ..."), and until then drops what it is given.
    virtual void Write(std::span<const uint8_t> bytes) = 0;
    // When the bytes of the last Write left the program (the system took
    // them); nothing while some are still on their way.
    virtual std::optional<Clock::time_point> LastWriteLeft() const = 0;
    // The line has failed: its loss is reported (onLost), or on its way.
    virtual bool Failed() const = 0;
    // Waits until every byte written so far has left. Raises "Error writing
    // port COMn" when the line failed first. For programs that end right
    // after their last write.
    virtual void Drain() = 0;
    // Drops every received byte not yet delivered and starts a new input
    // epoch, unique among all lines: batches read from now on carry it.
    // Returns it.
    virtual uint64_t DiscardInput() = 0;

    // Assigned by the owner right after construction, in the main thread.
    // While onRead is empty, batches are dropped.
    ReadEvent onRead;
    LostEvent onLost;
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
