#include "serial/comport.h"

#include "os/fd.h"
#include "serial/raw_mode.h"
#include "serial/receiver.h"
#include "serial/ports.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace vmtr {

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
class PortWriter {
public:
    PortWriter(int fd, std::string name, std::string path) : fd_(fd), name_(std::move(name)), path_(std::move(path)) {
        wake_ = MakeWakeEvent();
        if (!wake_.valid()) {
            const int code = errno;
            throw EComPortError("Error creating write event: " + CauseText(code), code);
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~PortWriter() {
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

// ------------------------------------------------------------ the receiver

// The receive thread: sleeps until bytes arrive, reads everything queued,
// and hands the batch to the main thread. When the line fails (a read
// error, a hang-up) it says so once and ends.
class PortReader final : public PortReceiver {
public:
    PortReader(TComPort& port, int fd, std::string path, const std::atomic<uint64_t>& epoch,
               MainThreadQueue& mainThread)
        : PortReceiver(port, epoch, mainThread), fd_(fd), path_(std::move(path)) {
        wake_ = MakeWakeEvent();
        if (!wake_.valid()) {
            const int code = errno;
            throw EComPortError("Error creating read event: " + CauseText(code), code);
        }
        thread_ = std::thread([this] { Execute(); });
    }

    // Stops and joins; a hand-over waiting for the main thread is cancelled.
    ~PortReader() {
        CancelHandOver();
        SignalWakeEvent(wake_.get());
        thread_.join();
    }

private:
    void Execute() {
        std::vector<uint8_t> batch;
        int lost = -1;  // errno of the failure that ended the line; 0: it hung up
        for (;;) {
            short revents = 0;
            if (!WaitFor(fd_, POLLIN, wake_.get(), revents)) break;  // asked to stop
            batch.clear();
            const uint64_t epoch = Epoch();
            lost = ReadQueued(batch);
            if (!batch.empty() && !Hand(batch, epoch)) return End();
            if (lost < 0 && batch.empty() && (revents & (POLLHUP | POLLERR | POLLNVAL))) lost = 0;
            // POLLHUP stays set: going on would spin.
            if (lost >= 0) break;
        }
        if (lost >= 0) Lose(Lost(lost));
        End();
    }

    // Reads everything queued now. Returns -1 while the line is fine, else
    // errno of the failed read, or 0 for a hang-up.
    int ReadQueued(std::vector<uint8_t>& batch) {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ReadSome(fd_, buf, sizeof buf);
            if (n > 0) {
                batch.insert(batch.end(), buf, buf + n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) return -1;
            return n == 0 ? 0 : errno;  // 0 bytes after "readable": hung up
        }
    }

    EComPortError Lost(int code) const {
        const std::string what = "Error reading port " + Name();
        if (code == 0) return EComPortError(what + ": " + path_ + ": hung up");
        return PortError(what, path_, code);
    }

    const int fd_;
    const std::string path_;
    UniqueFd wake_;
    std::thread thread_;
};

// ----------------------------------------------------------------- the port

class TComPort::Impl {
public:
    Impl(TComPort& port, const std::string& path, int baudRate, MainThreadQueue& mainThread)
        : name_(port.Name()), path_(path) {
        Open();
        try {
            Configure(baudRate);
            writer_ = std::make_unique<PortWriter>(FHandle.get(), name_, path_);
            reader_ = std::make_unique<PortReader>(port, FHandle.get(), path_, epoch_, mainThread);
        } catch (const std::system_error& e) {
            // A thread that cannot be made: the system's text.
            writer_.reset();
            GiveBack();
            throw EComPortError("Error opening port " + name_ + ": " + path_ + ": " + e.code().message(),
                                e.code().value());
        } catch (...) {
            writer_.reset();  // its thread stops before the tty closes
            GiveBack();
            throw;
        }
    }

    ~Impl() {
        reader_.reset();  // no hand-over reaches the port after this
        writer_.reset();
        // The line may stay open elsewhere (a simulator holds its far end).
        GiveBack();
        FHandle.reset();
    }

    void Write(std::span<const uint8_t> bytes) { writer_->Write(bytes); }

    void Drain() {
        if (const int failed = writer_->WaitUntilSent()) throw writer_->Failure(failed);
        // The writer is idle now; what the driver still holds drains here.
        if (RetryOnEintr([&] { return ::tcdrain(FHandle.get()); }) != 0) throw writer_->Failure(errno);
    }

    uint64_t DiscardInput() {
        const uint64_t epoch = NewInputEpoch();
        epoch_ = epoch;
        // Bytes still in the driver go now; bytes already read carry an older
        // epoch. Should the flush fail, the epoch alone keeps old bytes out.
        (void)::tcflush(FHandle.get(), TCIFLUSH);
        return epoch;
    }

    bool Receiving() const { return reader_ && reader_->Running(); }

private:
    // Raises `what` + ": " + `detail`, keeping `code`; the detail defaults to
    // the path and the system's text for `code`.
    [[noreturn]] void Fail(const std::string& what, int code) { throw PortError(what, path_, code); }
    [[noreturn]] void Fail(const std::string& what, int code, const std::string& detail) {
        throw EComPortError(what + ": " + detail, code);
    }

    // Takes the line for this port alone. A failure here leaves the line, its
    // settings and its exclusive flag as they were: they may belong to a port
    // that holds it.
    void Open() {
        const std::string opening = "Error opening port " + name_;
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
        // TIOCEXCL only adds to the lock. It came with Linux 3.8; a device
        // that answers the terminal calls but refuses this one (ENOTTY,
        // EINVAL: no tty layer behind it, as with some emulated ports) is
        // still kept by the lock.
        if (::ioctl(fd, TIOCEXCL) == 0) {
            exclusive_ = true;
        } else if (errno != ENOTTY && errno != EINVAL) {
            Fail(opening, errno);
        }
        owner_ = true;
    }

    void Configure(int baudRate) {
        const int fd = FHandle.get();
        const std::string setting = "Error setting port " + name_ + " state";
        const speed_t speed = SpeedOf(baudRate);
        if (speed == B0) Fail(setting, EINVAL, path_ + ": baud rate " + std::to_string(baudRate) + " is not supported");
        termios tio = found_;
        MakeRaw(tio, speed);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) Fail(setting, errno);
        termios applied{};
        if (::tcgetattr(fd, &applied) != 0) Fail(setting, errno);
        if (!IsRaw(applied)) Fail(setting, EINVAL, path_ + ": the driver did not take raw 8N1 mode");
        const std::string purging = "Error purging port " + name_;
        if (::tcflush(fd, TCIOFLUSH) != 0) Fail(purging, errno);
    }

    // Leaves the line to others as this port found it. Touches nothing this
    // port did not take or set.
    void GiveBack() {
        // TCSANOW: waiting for output to leave could last for ever on a line
        // whose far end does not read. A line that has hung up refuses the
        // settings, and then no one is left to find them.
        if (owner_) (void)::tcsetattr(FHandle.get(), TCSANOW, &found_);
        owner_ = false;
        if (exclusive_) (void)::ioctl(FHandle.get(), TIOCNXCL);
        exclusive_ = false;
    }

    const std::string name_;
    const std::string path_;
    UniqueFd FHandle;
    termios found_{};          // the line's settings before this port took it
    bool owner_ = false;       // this port holds the lock and restores found_
    bool exclusive_ = false;   // this port set TIOCEXCL and clears it again
    std::atomic<uint64_t> epoch_{0};
    std::unique_ptr<PortWriter> writer_;
    std::unique_ptr<PortReader> reader_;
};

}  // namespace vmtr

// TComPort's members, which hand on to the Impl above.
#include "serial/comport_members.inc"
