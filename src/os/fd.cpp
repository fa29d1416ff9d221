#include "os/fd.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>

namespace vmtr {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        const int saved = errno;  // a failed call's errno outlives the clean-up
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

int UniqueFd::Close() {
    // close() is not retried on EINTR: on Linux the descriptor is gone
    // whatever it answers, and a retry could close another one.
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
}

std::string ErrnoText(int code) {
    const char* text = ::strerrordesc_np(code);
    std::string cause = text ? text : "error " + std::to_string(code);
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

ssize_t ReadSome(int fd, void* buffer, size_t size) {
    return RetryOnEintr([&] { return ::read(fd, buffer, size); });
}

ssize_t WriteSome(int fd, const void* bytes, size_t size) {
    return RetryOnEintr([&] { return ::write(fd, bytes, size); });
}

size_t WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // a write that takes nothing will never finish
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

UniqueFd MakeWakeEvent() { return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

void SignalWakeEvent(int fd) {
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the thread wakes anyway.
    (void)WriteSome(fd, &one, sizeof one);
}

void DrainWakeEvent(int fd) {
    uint64_t count = 0;
    (void)ReadSome(fd, &count, sizeof count);
}

}  // namespace vmtr
