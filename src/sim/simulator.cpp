#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "os/fd.h"
#include "protocol/frames.h"
#include "serial/local/raw_mode.h"

namespace vmtr {

namespace {

[[noreturn]] void ThrowSystem(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

DeviceSimulator::DeviceSimulator(SimBehaviour behaviour) : device_(behaviour) {
    fd_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid() || ::grantpt(fd_.get()) != 0 || ::unlockpt(fd_.get()) != 0) ThrowSystem("pseudo-terminal");
    char name[128];
    if (::ptsname_r(fd_.get(), name, sizeof name) != 0) ThrowSystem("ptsname");
    path_ = name;
    // Holding the other end open keeps the line up between the
    // configurator's openings; this end never reads from it.
    keepOpen_.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!keepOpen_.valid()) ThrowSystem(path_);
    Start();
}

DeviceSimulator::DeviceSimulator(const std::string& ttyPath, SimBehaviour behaviour)
    : device_(behaviour), path_(ttyPath) {
    fd_.reset(::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) ThrowSystem(ttyPath);
    termios tio{};
    if (::tcgetattr(fd_.get(), &tio) != 0) ThrowSystem(ttyPath);
    MakeRaw(tio, B9600);
    if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0 || ::tcgetattr(fd_.get(), &tio) != 0) ThrowSystem(ttyPath);
    if (!IsRaw(tio))
        throw std::system_error(EINVAL, std::generic_category(), ttyPath + ": the driver did not take raw 8N1 mode");
    if (::tcflush(fd_.get(), TCIOFLUSH) != 0) ThrowSystem(ttyPath);
    Start();
}

void DeviceSimulator::Start() {
    wake_ = MakeWakeEvent();
    if (!wake_.valid()) ThrowSystem("eventfd");
    thread_ = std::thread([this] { Run(); });
}

DeviceSimulator::~DeviceSimulator() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
}

void DeviceSimulator::Wake() { SignalWakeEvent(wake_.get()); }

void DeviceSimulator::SendUnasked(std::vector<uint8_t> bytes) {
    device_.SendUnasked(std::move(bytes));
    Wake();
}

int DeviceSimulator::PollTimeout() const {
    const auto next = device_.NextDue();
    if (next == SimDevice::Clock::time_point::max()) return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - SimDevice::Clock::now()).count();
    return wait < 0 ? 0 : static_cast<int>(wait) + 1;
}

void DeviceSimulator::SendDue() {
    // A few bytes at a time: the line takes them at once. When nobody
    // reads, what does not fit is lost, as on a real line.
    for (const std::vector<uint8_t>& bytes : device_.TakeDue()) (void)WriteAll(fd_.get(), bytes);
}

std::string DeviceSimulator::LineLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

void DeviceSimulator::Run() {
    const std::string cause = Serve();
    std::lock_guard lock(mutex_);
    lost_ = cause;
}

std::string DeviceSimulator::Serve() {
    constexpr char HungUp[] = "the line hung up";
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // Interrupted, it goes round again with a fresh timeout.
        int rc = ::poll(fds, 2, PollTimeout());
        if (rc < 0 && errno != EINTR) return "poll: " + std::generic_category().message(errno);
        if (rc < 0) continue;
        if (fds[1].revents) {
            DrainWakeEvent(wake_.get());
            std::lock_guard lock(mutex_);
            if (stop_) return "";
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[256];
            ssize_t n = ReadSome(fd_.get(), buf, sizeof buf);
            // The device reads the line one byte after another.
            if (n > 0) device_.Receive(std::span(buf, static_cast<size_t>(n)));
            // A tty that has hung up answers reads with EIO.
            if (n == 0 || (n < 0 && (fds[0].revents & POLLHUP))) return HungUp;
            if (n < 0 && errno != EAGAIN) return std::generic_category().message(errno);
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return HungUp;
        }
        SendDue();
    }
}

}  // namespace vmtr
