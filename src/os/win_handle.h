// Windows: one owner for a handle of the system's (a file, a port, an
// event, a timer), closed when it goes.
#pragma once

#include <windows.h>

#include <utility>

namespace vmtr {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { (void)Close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }

    HANDLE get() const { return handle_; }
    // The calls that make handles say "none" with either value.
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        (void)Close();
        handle_ = handle;
    }
    // Closes now; false, with GetLastError, when that failed.
    bool Close() {
        const HANDLE handle = std::exchange(handle_, nullptr);
        return !handle || handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace vmtr
