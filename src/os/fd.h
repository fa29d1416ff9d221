// The one owner of a file descriptor, and the one way of retrying a system
// call that a signal interrupted. The serial line, the file code and the
// device simulator all go through these.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace vmtr {

// Calls `call` again while it fails with EINTR; returns its last result,
// errno intact.
template <class Call>
auto RetryOnEintr(Call&& call) {
    for (;;) {
        auto result = call();
        if (result == -1 && errno == EINTR) continue;
        return result;
    }
}

// Owns one open descriptor and closes it when it goes. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the descriptor held (errno kept) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and returns close()'s result, for callers that must know
    // that the data reached the file; errno tells why it failed.
    int Close();

private:
    int fd_ = -1;
};

// The system's text for an errno value, in the lower case it takes after a
// colon: "input/output error". English whatever the locale, as the rest of
// a message is.
std::string ErrnoText(int code);

// read() and write(), retried on EINTR.
ssize_t ReadSome(int fd, void* buffer, size_t size);
ssize_t WriteSome(int fd, const void* bytes, size_t size);

// Writes every byte, retrying short writes and EINTR. Returns how many
// bytes went out: fewer than asked when the descriptor would block (EAGAIN)
// or failed (errno says which).
size_t WriteAll(int fd, std::span<const uint8_t> bytes);

// An eventfd used to wake a thread sleeping in poll(); its counter is
// cleared by Drain.
UniqueFd MakeWakeEvent();
void SignalWakeEvent(int fd);
void DrainWakeEvent(int fd);

}  // namespace vmtr
