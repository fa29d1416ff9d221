#include "serial/comport.h"

#include "os/fd.h"
#include "serial/raw_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace vmtr {

EComPortError::EComPortError(const std::string& message, int errorCode)
    : std::runtime_error(message), ErrorCode(errorCode) {}

// ---------------------------------------------------------------- JobQueue

void JobQueue::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    arrived_.notify_one();
}

bool JobQueue::RunOne(std::chrono::steady_clock::time_point deadline) {
    std::function<void()> job;
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    return true;
}

bool JobQueue::RunUntil(const std::function<bool()>& done, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
        if (!RunOne(deadline)) return done();
    return true;
}

int JobQueue::RunFor(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int ran = 0;
    while (RunOne(deadline)) ++ran;
    return ran;
}

// ----------------------------------------------------------------- helpers

namespace {

// The system's text for an errno value, in the lower case it takes after a
// colon: "input/output error". English whatever the locale, as the rest of
// the message is.
std::string CauseText(int code) {
    const char* text = ::strerrordesc_np(code);
    std::string cause = text ? text : "error " + std::to_string(code);
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

// `what`, then the device and why the system refused it.
EComPortError PortError(const std::string& what, const std::string& path, int code) {
    return EComPortError(what + ": " + path + ": " + CauseText(code), code);
}

// Why `path` could not be taken, in words the user can act on. Called once
// this port's own descriptor is closed, so that the search for the holder
// does not find this attempt.
std::string OpenFailure(const std::string& path, int code) {
    switch (code) {
        case ENOENT: return path + " does not exist";
        case ENOTTY: return path + " is not a serial device";
        case EBUSY:
        case EWOULDBLOCK: {
            const auto holder = WhoHoldsPort(path);
            if (!holder) return path + " is in use";
            return path + " is in use by PID " + std::to_string(holder->first) + " (" + holder->second + ")";
        }
        case EACCES:
        case EPERM: return path + ": permission denied" + GroupAdvice(path);
        default: return path + ": " + CauseText(code);
    }
}

// poll() on the line and a wake descriptor, retried on EINTR. Returns false
// when the wake descriptor fired or poll failed.
bool WaitFor(int fd, short events, int wakeFd, short& revents) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    if (RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return false;
    if (fds[1].revents) return false;
    revents = fds[0].revents;
    return true;
}

speed_t SpeedOf(int baudRate) {
    switch (baudRate) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

}  // namespace

// ------------------------------------------------------------------ Writer

// Sends queued bytes in order. The caller's thread writes at once when
// nothing is queued; what the line cannot take yet is left to this thread.
class TComPort::Writer {
public:
    Writer(int fd, std::string name, std::string path) : fd_(fd), name_(std::move(name)), path_(std::move(path)) {
        wake_ = MakeWakeEvent();
        if (!wake_.valid()) {
            const int code = errno;
            throw EComPortError("Error creating write event: " + CauseText(code), code);
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        queued_.notify_one();
        emptied_.notify_all();
        SignalWakeEvent(wake_.get());
        thread_.join();
    }

    // Waits until the queue is empty. Returns 0, or the errno of the
    // failure that emptied it instead.
    int WaitUntilSent() {
        std::unique_lock lock(mutex_);
        emptied_.wait(lock, [&] { return !Pending() || stop_; });
        return failed_ ? failed_ : Pending() ? EIO : 0;
    }

    void Write(std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        if (failed_) throw Failure(failed_);
        if (!Pending()) bytes = bytes.subspan(WriteNow(bytes));
        if (failed_) throw Failure(failed_);
        if (bytes.empty()) return;
        queue_.insert(queue_.end(), bytes.begin(), bytes.end());
        queued_.notify_one();
    }

    EComPortError Failure(int code) const { return PortError("Error writing port " + name_, path_, code); }

private:
    // Bytes queued that have not left yet. Hold mutex_ for these.
    bool Pending() const { return sent_ < queue_.size(); }
    void Clear() {
        queue_.clear();
        sent_ = 0;
    }

    // Writes what the line takes now; records a failure. Holds mutex_.
    size_t WriteNow(std::span<const uint8_t> bytes) {
        const size_t done = WriteAll(fd_, bytes);
        if (done < bytes.size() && errno != EAGAIN) failed_ = errno;
        return done;
    }

    void Run() {
        SendQueued();
        // Whatever is left will not leave: a later Write reports it.
        std::lock_guard lock(mutex_);
        if (Pending() && !failed_) failed_ = EIO;
        Clear();
        emptied_.notify_all();
    }

    void SendQueued() {
        std::unique_lock lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return stop_ || Pending(); });
            if (stop_) return;
            lock.unlock();
            short revents = 0;
            bool writable = WaitFor(fd_, POLLOUT, wake_.get(), revents);
            lock.lock();
            if (!writable || stop_) return;
            if (revents & (POLLERR | POLLHUP | POLLNVAL)) failed_ = EIO;
            if (!failed_) sent_ += WriteNow(std::span(queue_).subspan(sent_));
            // A failure is reported at the next Write.
            if (failed_ || !Pending()) {
                Clear();
                emptied_.notify_all();
            }
        }
    }

    const int fd_;
    const std::string name_;
    const std::string path_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable emptied_;
    // What the line could not take at once, in call order; the bytes from
    // sent_ on have still to leave.
    std::vector<uint8_t> queue_;
    size_t sent_ = 0;
    bool stop_ = false;
    int failed_ = 0;
    std::thread thread_;
};

// ----------------------------------------------------------------- TComPort

void TComPort::Fail(const std::string& what, int code) { throw PortError(what, path_, code); }

void TComPort::Fail(const std::string& what, int code, const std::string& detail) {
    throw EComPortError(what + ": " + detail, code);
}

TComPort::TComPort(int portNumber, int baudRate, MainThreadQueue& mainThread)
    : TComPort(PortAddress{ComName(portNumber), ComPortPath(portNumber)}, baudRate, mainThread) {}

TComPort::TComPort(const PortAddress& address, int baudRate, MainThreadQueue& mainThread)
    : FName(address.name), path_(address.path), mainThread_(mainThread) {
    Open();
    try {
        Configure(baudRate);
        writer_ = std::make_unique<Writer>(FHandle.get(), FName, path_);
        FThread = std::make_unique<TReadThread>(*this);
    } catch (...) {
        writer_.reset();  // its thread stops before the tty closes
        GiveBack();
        throw;
    }
}

// Takes the line for this port alone. A failure here leaves the line, its
// settings and its exclusive flag as they were: they may belong to a port
// that holds it.
void TComPort::Open() {
    const std::string opening = "Error opening port " + FName;
    // No controlling terminal, and no wait for a carrier.
    FHandle.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!FHandle.valid()) {
        const int code = errno;
        Fail(opening, code, OpenFailure(path_, code));
    }
    const int fd = FHandle.get();
    // The settings read here are the ones restored on closing; a device
    // that has none is not a terminal (ENOTTY). Exclusive use: the lock
    // refuses every other locker, root included; TIOCEXCL below refuses any
    // further open by others who are not root.
    if (::tcgetattr(fd, &found_) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        FHandle.reset();  // before OpenFailure looks for the holder
        Fail(opening, code, OpenFailure(path_, code));
    }
    // TIOCEXCL only adds to the lock. A device that answers the terminal
    // calls but refuses this one (ENOTTY, EINVAL: no tty layer behind it,
    // as with some emulated ports) is still kept by the lock.
    if (::ioctl(fd, TIOCEXCL) == 0) {
        exclusive_ = true;
    } else if (errno != ENOTTY && errno != EINVAL) {
        Fail(opening, errno);
    }
    owner_ = true;
}

void TComPort::Configure(int baudRate) {
    const int fd = FHandle.get();
    const std::string setting = "Error setting port " + FName + " state";
    const speed_t speed = SpeedOf(baudRate);
    if (speed == B0) Fail(setting, EINVAL, path_ + ": baud rate " + std::to_string(baudRate) + " is not supported");
    termios tio = found_;
    MakeRaw(tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) Fail(setting, errno);
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0) Fail(setting, errno);
    if (!IsRaw(applied)) Fail(setting, EINVAL, path_ + ": the driver did not take raw 8N1 mode");
    const std::string purging = "Error purging port " + FName;
    if (::tcflush(fd, TCIOFLUSH) != 0) Fail(purging, errno);
}

// Leaves the line to others as this port found it. Touches nothing this
// port did not take or set.
void TComPort::GiveBack() {
    // TCSANOW: waiting for output to leave could last for ever on a line
    // whose far end does not read. A line that has hung up refuses the
    // settings, and then no one is left to find them.
    if (owner_) (void)::tcsetattr(FHandle.get(), TCSANOW, &found_);
    owner_ = false;
    if (exclusive_) (void)::ioctl(FHandle.get(), TIOCNXCL);
    exclusive_ = false;
}

TComPort::~TComPort() {
    FThread.reset();  // no hand-over reaches this port after this
    writer_.reset();
    // The line may stay open elsewhere (a simulator holds its far end).
    GiveBack();
    FHandle.reset();
}

void TComPort::Write(std::span<const uint8_t> bytes) { writer_->Write(bytes); }

void TComPort::Drain() {
    if (const int failed = writer_->WaitUntilSent()) throw writer_->Failure(failed);
    // The writer is idle now; what the driver still holds drains here.
    if (RetryOnEintr([&] { return ::tcdrain(FHandle.get()); }) != 0) throw writer_->Failure(errno);
}

uint64_t TComPort::DiscardInput() {
    static std::atomic<uint64_t> lastEpoch{0};
    const uint64_t epoch = ++lastEpoch;
    epoch_ = epoch;
    // Bytes still in the driver go now; bytes already read carry an older
    // epoch. Should the flush fail, the epoch alone keeps old bytes out.
    (void)::tcflush(FHandle.get(), TCIFLUSH);
    return epoch;
}

void TComPort::DoRead(TReadThread& sender, const std::vector<uint8_t>& data) {
    if (!FOnRead) return;  // without a data event the batch is dropped
    // A copy: the event may free this port (its owner choosing another one).
    const TReadEvent event = FOnRead;
    event(sender, data);
}

// -------------------------------------------------------------- TReadThread

// One batch on its way to the main thread. The receive thread waits until
// the main thread has run it, or until the port's owner cancels it.
struct TReadThread::HandOver {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool cancelled = false;
};

TReadThread::TReadThread(TComPort& port) : FPort(port) {
    wakeFd_ = MakeWakeEvent();
    if (!wakeFd_.valid()) {
        const int code = errno;
        throw EComPortError("Error creating read event: " + CauseText(code), code);
    }
    thread_ = std::thread([this] { Execute(); });
}

TReadThread::~TReadThread() {
    std::shared_ptr<HandOver> pending;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending = pending_;
    }
    if (pending) {
        std::lock_guard lock(pending->mutex);
        pending->cancelled = true;
        pending->finished.notify_all();
    }
    SignalWakeEvent(wakeFd_.get());
    thread_.join();
}

bool TReadThread::Running() const {
    std::lock_guard lock(mutex_);
    return !ended_;
}

void TReadThread::Execute() {
    std::vector<uint8_t> batch;
    for (;;) {
        short revents = 0;
        if (!WaitFor(FPort.FHandle.get(), POLLIN, wakeFd_.get(), revents)) break;
        batch.clear();
        // Taken before the read, so that bytes read before a DiscardInput
        // never carry the epoch it started.
        const uint64_t epoch = FPort.epoch_;
        const bool lineOk = ReadQueued(batch);
        if (!batch.empty() && !Deliver(batch, epoch)) break;
        // A hang-up or a vanished device ends the thread; POLLHUP would
        // otherwise keep poll() returning at once.
        if (!lineOk || (batch.empty() && (revents & (POLLHUP | POLLERR | POLLNVAL)))) break;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
}

// Reads everything queued now. Returns false when the line has ended.
bool TReadThread::ReadQueued(std::vector<uint8_t>& batch) {
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = ReadSome(FPort.FHandle.get(), buf, sizeof buf);
        if (n > 0) {
            batch.insert(batch.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // 0 bytes after "readable": hung up; or EIO and the like
    }
}

bool TReadThread::Deliver(std::vector<uint8_t> batch, uint64_t epoch) {
    auto handOver = std::make_shared<HandOver>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        pending_ = handOver;
    }
    FPort.mainThread_.Post([this, handOver, epoch, data = std::move(batch)] {
        {
            std::lock_guard lock(handOver->mutex);
            if (handOver->cancelled) return;  // the port is gone
        }
        struct Finish {
            HandOver& h;
            ~Finish() {
                std::lock_guard lock(h.mutex);
                h.done = true;
                h.finished.notify_all();
            }
        } finish{*handOver};
        batchEpoch_ = epoch;
        FPort.DoRead(*this, data);
    });
    bool delivered;
    {
        std::unique_lock lock(handOver->mutex);
        handOver->finished.wait(lock, [&] { return handOver->done || handOver->cancelled; });
        delivered = !handOver->cancelled;
    }
    std::lock_guard lock(mutex_);
    pending_.reset();
    return delivered;
}

}  // namespace vmtr
