#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "os/fd.h"
#include "serial/protocol.h"
#include "serial/raw_mode.h"

namespace vmtr {

namespace {

[[noreturn]] void ThrowSystem(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string Timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    return b;
}

constexpr int MemorySize = 512;
constexpr uint8_t UnaskedByte = 0xA5;

}  // namespace

DeviceSimulator::DeviceSimulator(SimBehaviour behaviour) : behaviour_(behaviour) {
    memory_.fill(0xFF);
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
    : behaviour_(behaviour), path_(ttyPath) {
    memory_.fill(0xFF);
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
    nextNoise_ = Clock::now() + std::chrono::milliseconds(behaviour_.noiseMs);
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

DeviceSimulator::Memory DeviceSimulator::GetMemory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

void DeviceSimulator::SetMemory(const Memory& memory) {
    std::lock_guard lock(mutex_);
    memory_ = memory;
}

int DeviceSimulator::Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

int DeviceSimulator::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void DeviceSimulator::SetTrace(std::function<void(const std::string&)> trace) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(trace);
}

void DeviceSimulator::Wake() { SignalWakeEvent(wake_.get()); }

void DeviceSimulator::SendUnasked(std::vector<uint8_t> bytes) {
    Schedule(Clock::now(), std::move(bytes));
    Wake();
}

// Called with mutex_ held.
void DeviceSimulator::Trace(const std::string& direction, const std::vector<uint8_t>& bytes, const std::string& note) {
    if (trace_) trace_(Timestamp() + " " + direction + " " + Hex(bytes) + (note.empty() ? "" : "  " + note));
}

void DeviceSimulator::Schedule(Clock::time_point at, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    outbox_.emplace(at, std::move(bytes));
}

int DeviceSimulator::PollTimeout() const {
    std::lock_guard lock(mutex_);
    auto next = Clock::time_point::max();
    if (!outbox_.empty()) next = outbox_.begin()->first;
    if (behaviour_.noiseMs > 0) next = std::min(next, nextNoise_);
    if (next == Clock::time_point::max()) return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return wait < 0 ? 0 : static_cast<int>(wait) + 1;
}

void DeviceSimulator::SendDue() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (behaviour_.noiseMs > 0 && now >= nextNoise_) {
        outbox_.emplace(now, std::vector<uint8_t>{UnaskedByte});
        nextNoise_ = now + std::chrono::milliseconds(behaviour_.noiseMs);
    }
    while (!outbox_.empty() && outbox_.begin()->first <= now) {
        const std::vector<uint8_t>& bytes = outbox_.begin()->second;
        // A few bytes at a time: the line takes them at once. When nobody
        // reads, what does not fit is lost, as on a real line.
        (void)WriteAll(fd_.get(), bytes);
        Trace("->", bytes, "");
        outbox_.erase(outbox_.begin());
    }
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
            for (ssize_t i = 0; i < n; ++i) Feed(buf[i]);
            // A tty that has hung up answers reads with EIO.
            if (n == 0 || (n < 0 && (fds[0].revents & POLLHUP))) return HungUp;
            if (n < 0 && errno != EAGAIN) return std::generic_category().message(errno);
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return HungUp;
        }
        SendDue();
    }
}

void DeviceSimulator::Feed(uint8_t byte) {
    if (frame_.empty()) {
        if (byte == FrameStart) {
            frame_.push_back(byte);
        } else {
            std::lock_guard lock(mutex_);
            Trace("<-", {byte}, "ignored");
        }
        return;
    }
    if (frame_.size() == 1 && byte != ProgramCommand && byte != ReadCommand) {
        std::lock_guard lock(mutex_);
        Trace("<-", {frame_[0], byte}, "ignored");
        frame_.clear();
        if (byte == FrameStart) frame_.push_back(byte);  // resynchronise
        return;
    }
    frame_.push_back(byte);
    const size_t wanted = frame_[1] == ProgramCommand ? ProgramPacketSize : ReadRequestSize;
    if (frame_.size() == wanted) {
        HandleFrame();
        frame_.clear();
    }
}

void DeviceSimulator::HandleFrame() {
    std::lock_guard lock(mutex_);
    const int offset = (frame_[2] << 8 | frame_[3]) - ImageAddress;
    if (offset < 0 || offset + StepBytes > MemorySize) {
        Trace("<-", frame_, "outside 0x7000..0x71FF, ignored");
        return;
    }
    if (frame_[1] == ProgramCommand) {
        std::copy(frame_.begin() + 4, frame_.end(), memory_.begin() + offset);
        ++packets_;
        Trace("<-", frame_, "program");
        return;
    }
    ++requests_;
    Trace("<-", frame_, "read");
    if (behaviour_.silent || (behaviour_.stopAfter >= 0 && requests_ > behaviour_.stopAfter)) return;

    std::vector<uint8_t> answer(memory_.begin() + offset, memory_.begin() + offset + StepBytes);
    for (int k = 0; k < behaviour_.extraBytes; ++k) answer.push_back(UnaskedByte);
    auto at = Clock::now() + std::chrono::milliseconds(behaviour_.delayMs);
    const int pieces = std::max(1, std::min(behaviour_.pieces, static_cast<int>(answer.size())));
    size_t from = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        size_t to = answer.size() * static_cast<size_t>(piece + 1) / static_cast<size_t>(pieces);
        outbox_.emplace(at, std::vector<uint8_t>(answer.begin() + static_cast<long>(from), answer.begin() + static_cast<long>(to)));
        from = to;
        at += std::chrono::milliseconds(behaviour_.pieceGapMs);
    }
}

}  // namespace vmtr
