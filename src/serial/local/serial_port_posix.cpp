// A local serial port on Linux: termios, poll and an eventfd to wake the
// line's threads.
#include "serial/local/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "os/fd.h"
#include "serial/listing/port_list.h"
#include "serial/local/raw_mode.h"

namespace vmtr {

namespace {

// What kind of failure errno `code` is. A device that is not there at
// opening was never had; the same errors from a line that was open (and
// EIO, and a hang-up) say that it went.
LineErrorKind KindOf(int code, PortStage stage) {
    const bool open = stage == PortStage::Open;
    switch (code) {
        case 0: return LineErrorKind::Gone;  // hung up
        case ENOENT: return LineErrorKind::NotFound;
        case ENODEV:
        case ENXIO: return open ? LineErrorKind::Gone : LineErrorKind::NotFound;
        case EIO: return open ? LineErrorKind::Gone : LineErrorKind::Other;
        case EACCES:
        case EPERM: return LineErrorKind::Permission;
        case EBUSY:
        case EWOULDBLOCK: return LineErrorKind::Busy;
        default: return LineErrorKind::Other;
    }
}

// Why the call on `path` failed, in words the user can act on. An opening
// that failed calls this once this port's own descriptor is closed, so that
// the search for the holder does not find this attempt.
std::string Cause(const std::string& path, int code) {
    switch (code) {
        case 0: return path + ": hung up";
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
        default: return path + ": " + ErrnoText(code);
    }
}

}  // namespace

SerialLineError PortFailure(const std::string& what, const std::string& path, int code, PortStage stage) {
    return SerialLineError(what + ": " + Cause(path, code), code, KindOf(code, stage));
}

namespace {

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

class PosixPort final : public LineBackend {
public:
    PosixPort(const PortAddress& address, int baudRate) : name_(address.name), path_(address.path) {
        Open();
        try {
            Configure(baudRate);
            wake_ = MakeWakeEvent();
            if (!wake_.valid()) {
                const int code = errno;
                throw SerialLineError("Error creating write event: " + ErrnoText(code), code);
            }
        } catch (...) {
            GiveBack();
            throw;
        }
    }

    // The line may stay open elsewhere (a simulator holds its far end).
    ~PosixPort() override { GiveBack(); }

    bool Receive(std::vector<uint8_t>& batch, const std::atomic<uint64_t>& epoch, uint64_t& taken) override {
        for (;;) {
            if (pendingLoss_ >= 0) throw Lost(pendingLoss_);
            short revents = 0;
            if (!WaitFor(POLLIN, revents)) return false;
            // Bytes that were here before a DiscardInput are flushed by it,
            // or read now under the old epoch.
            taken = epoch;
            const int lost = ReadQueued(batch);
            // No bytes after "readable", or POLLHUP (which stays set: going
            // on would spin): the line has ended.
            if (lost < 0 && batch.empty() && (revents & (POLLHUP | POLLERR | POLLNVAL))) throw Lost(0);
            if (lost >= 0 && batch.empty()) throw Lost(lost);
            pendingLoss_ = lost;  // said at the next call, after these bytes
            if (!batch.empty()) return true;
        }
    }

    size_t SendSome(std::span<const uint8_t> bytes) override {
        const size_t done = WriteAll(fd_.get(), bytes);
        if (done < bytes.size() && errno != EAGAIN) throw WriteFailure(errno);
        // write() returned: the system has them.
        if (done > 0) lastTaken_ = Clock::now().time_since_epoch().count();
        return done;
    }

    bool WaitSendable() override {
        short revents = 0;
        if (!WaitFor(POLLOUT, revents)) return false;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) throw WriteFailure(EIO);
        return true;
    }

    std::optional<Clock::time_point> WaitSent() override {
        if (interrupted_) return std::nullopt;
        return Clock::time_point(Clock::duration(lastTaken_.load()));
    }

    void Drain() override {
        // What the driver still holds drains here.
        if (RetryOnEintr([&] { return ::tcdrain(fd_.get()); }) != 0) throw WriteFailure(errno);
    }

    void DiscardReceived() override { (void)::tcflush(fd_.get(), TCIFLUSH); }

    void Interrupt() override {
        interrupted_ = true;
        // The counter stays set: every later wait returns at once too.
        SignalWakeEvent(wake_.get());
    }

private:
    // poll() on the line and the wake event, retried on EINTR. False when
    // the wake event fired (or poll failed).
    bool WaitFor(short events, short& revents) {
        pollfd fds[2] = {{fd_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
        if (RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return false;
        if (fds[1].revents) return false;
        revents = fds[0].revents;
        return true;
    }

    // Reads everything queued now. Returns -1 while the line is fine, else
    // errno of the failed read, or 0 for a hang-up.
    int ReadQueued(std::vector<uint8_t>& batch) {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ReadSome(fd_.get(), buf, sizeof buf);
            if (n > 0) {
                batch.insert(batch.end(), buf, buf + n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) return -1;
            return n == 0 ? 0 : errno;  // 0 bytes after "readable": hung up
        }
    }

    SerialLineError Lost(int code) const {
        return PortFailure("Error reading port " + name_, path_, code, PortStage::Open);
    }

    SerialLineError WriteFailure(int code) const {
        return PortFailure("Error writing port " + name_, path_, code, PortStage::Open);
    }

    // Raises the failure `what` of a call on the line, with errno `code`.
    [[noreturn]] void Fail(const std::string& what, int code, PortStage stage = PortStage::Open) {
        throw PortFailure(what, path_, code, stage);
    }
    // Raises `what` + ": " + the path and `why`: a refusal of the program's
    // own, not the system's.
    [[noreturn]] void Refuse(const std::string& what, const std::string& why) {
        throw SerialLineError(what + ": " + path_ + ": " + why, EINVAL);
    }

    // Takes the line for this port alone. A failure here leaves the line, its
    // settings and its exclusive flag as they were: they may belong to a port
    // that holds it.
    void Open() {
        const std::string opening = "Error opening port " + name_;
        // No controlling terminal, and no wait for a carrier.
        fd_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_.valid()) {
            const int code = errno;
            Fail(opening, code, PortStage::Opening);
        }
        const int fd = fd_.get();
        // The settings read here are the ones restored on closing; a device
        // that has none is not a terminal (ENOTTY). Exclusive use: the lock
        // refuses every other locker, root included; TIOCEXCL below refuses any
        // further open by others who are not root.
        if (::tcgetattr(fd, &found_) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            fd_.reset();  // before the holder is looked for
            Fail(opening, code, PortStage::Opening);
        }
        // TIOCEXCL only adds to the lock. It came with Linux 3.8; a device
        // that answers the terminal calls but refuses this one (ENOTTY,
        // EINVAL: no tty layer behind it, as with some emulated ports) is
        // still kept by the lock.
        if (::ioctl(fd, TIOCEXCL) == 0) {
            exclusive_ = true;
        } else if (errno != ENOTTY && errno != EINVAL) {
            const int code = errno;
            fd_.reset();
            Fail(opening, code, PortStage::Opening);
        }
        owner_ = true;
    }

    void Configure(int baudRate) {
        const int fd = fd_.get();
        const std::string setting = "Error setting port " + name_ + " state";
        const speed_t speed = SpeedOf(baudRate);
        if (speed == B0) Refuse(setting, "baud rate " + std::to_string(baudRate) + " is not supported");
        termios tio = found_;
        MakeRaw(tio, speed);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) Fail(setting, errno);
        termios applied{};
        if (::tcgetattr(fd, &applied) != 0) Fail(setting, errno);
        if (!IsRaw(applied)) Refuse(setting, "the driver did not take raw 8N1 mode");
        if (::tcflush(fd, TCIOFLUSH) != 0) Fail("Error purging port " + name_, errno);
    }

    // Leaves the line to others as this port found it, and closes it.
    // Touches nothing this port did not take or set.
    void GiveBack() {
        // TCSANOW: waiting for output to leave could last for ever on a line
        // whose far end does not read. A line that has hung up refuses the
        // settings, and then no one is left to find them.
        if (owner_) (void)::tcsetattr(fd_.get(), TCSANOW, &found_);
        owner_ = false;
        if (exclusive_) (void)::ioctl(fd_.get(), TIOCNXCL);
        exclusive_ = false;
        fd_.reset();
    }

    const std::string name_;
    const std::string path_;
    UniqueFd fd_;
    UniqueFd wake_;
    termios found_{};          // the line's settings before this port took it
    bool owner_ = false;       // this port holds the lock and restores found_
    bool exclusive_ = false;   // this port set TIOCEXCL and clears it again
    int pendingLoss_ = -1;     // the receiving thread's: a failure met after the bytes it returned
    std::atomic<bool> interrupted_{false};
    std::atomic<Clock::rep> lastTaken_{0};  // when write() last took bytes
};

}  // namespace

std::unique_ptr<LineBackend> OpenPortBackend(const PortAddress& address, int baudRate) {
    return std::make_unique<PosixPort>(address, baudRate);
}

}  // namespace vmtr
