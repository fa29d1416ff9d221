// One open serial port: fixed line settings, writes that never block the
// caller, and a receive thread that hands each batch of received bytes to
// the main thread and waits until it has been handled there.
#pragma once

#include <atomic>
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
#include <thread>
#include <vector>

#include <termios.h>

#include "os/fd.h"
#include "serial/ports.h"

namespace vmtr {

// A failure of the serial line. The message begins with the component's
// fixed text ("Error opening port COM1") and, where a device was involved,
// goes on with ": ", the device path and why the system refused it.
class EComPortError : public std::runtime_error {
public:
    explicit EComPortError(const std::string& message, int errorCode = 0);
    // errno of the call that failed; EINVAL for settings the port does not
    // take; 0 when no system call failed.
    int ErrorCode;
};

// The main thread's side of the hand-over: Post is called from the receive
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

private:
    bool RunOne(std::chrono::steady_clock::time_point deadline);
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> jobs_;
};

class TComPort;

// The receive thread of one port.
class TReadThread {
public:
    explicit TReadThread(TComPort& port);
    ~TReadThread();  // stops and joins; cancels a pending hand-over
    TReadThread(const TReadThread&) = delete;
    TReadThread& operator=(const TReadThread&) = delete;

    bool Running() const;

    // The input epoch of the port when the batch being delivered was read
    // (see TComPort::DiscardInput). Valid inside the data event.
    uint64_t BatchEpoch() const { return batchEpoch_; }

private:
    struct HandOver;
    void Execute();
    bool ReadQueued(std::vector<uint8_t>& batch);
    bool Deliver(std::vector<uint8_t> batch, uint64_t epoch);

    TComPort& FPort;
    UniqueFd wakeFd_;  // signalled to stop the thread
    mutable std::mutex mutex_;
    bool stopping_ = false;
    bool ended_ = false;
    std::shared_ptr<HandOver> pending_;
    uint64_t batchEpoch_ = 0;  // written by this thread, read during its hand-over
    std::thread thread_;
};

// Data event: the delivering thread and the bytes of one batch (1 or more),
// in the order they arrived. Runs in the main thread.
using TReadEvent = std::function<void(TReadThread& Sender, const std::vector<uint8_t>& Data)>;

class TComPort {
public:
    // Opens COM<portNumber> at `baudRate`, 8 data bits, no parity, one stop
    // bit, raw. Raises EComPortError and leaves nothing open on failure, and
    // the line as it found it. The settings found are restored on closing.
    TComPort(int portNumber, int baudRate, MainThreadQueue& mainThread);
    // The same for a port named as the user named it (see ResolvePort).
    TComPort(const PortAddress& address, int baudRate, MainThreadQueue& mainThread);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Queues a copy of `bytes` for sending and returns at once. Bytes leave
    // in call order. Raises "Error writing port COMn" when the line has
    // failed.
    void Write(std::span<const uint8_t> bytes);

    // Waits until every byte written so far has left the port. Raises
    // "Error writing port COMn" when the line failed first. For programs that
    // end right after their last write.
    void Drain();

    // Drops every received byte not yet delivered and starts a new input
    // epoch, unique among all ports: batches read from now on carry it.
    // Returns it.
    uint64_t DiscardInput();

    const std::string& Name() const { return FName; }
    bool Receiving() const { return FThread && FThread->Running(); }

    // Assigned by the owner right after construction, in the main thread.
    TReadEvent FOnRead;

private:
    friend class TReadThread;
    class Writer;

    void DoRead(TReadThread& sender, const std::vector<uint8_t>& data);
    // Raises `what` + ": " + `detail`, keeping `code`; the detail defaults to
    // the path and the system's text for `code`.
    [[noreturn]] void Fail(const std::string& what, int code);
    [[noreturn]] void Fail(const std::string& what, int code, const std::string& detail);
    void Open();
    void Configure(int baudRate);
    void GiveBack();

    std::string FName;
    std::string path_;
    UniqueFd FHandle;
    termios found_{};          // the line's settings before this port took it
    bool owner_ = false;       // this port holds the lock and restores found_
    bool exclusive_ = false;   // this port set TIOCEXCL and clears it again
    MainThreadQueue& mainThread_;
    std::unique_ptr<Writer> writer_;
    std::atomic<uint64_t> epoch_{0};
    std::unique_ptr<TReadThread> FThread;
};

}  // namespace vmtr
