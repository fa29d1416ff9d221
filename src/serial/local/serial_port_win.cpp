// A local serial port on Windows: the communications calls of kernel32 with
// overlapped I/O, and an event to wake the line's threads.
#include "serial/local/serial_port.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "os/wide.h"

namespace vmtr {

namespace {

// Owns one handle (a port, an event) and closes it when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// What kind of failure `code` (GetLastError) is. A port that is not there
// at opening was never had, and one refused at opening is held by another
// program (Windows refuses a COM port so); once a port was open, the
// errors a driver gives when its device is pulled out, fails or is closed at
// the far end, say that it went (USB serial drivers also refuse access then).
LineErrorKind KindOf(DWORD code, PortStage stage) {
    const bool open = stage == PortStage::Open;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return open ? LineErrorKind::Gone : LineErrorKind::NotFound;
        case ERROR_ACCESS_DENIED: return open ? LineErrorKind::Gone : LineErrorKind::Busy;
        case ERROR_SHARING_VIOLATION: return LineErrorKind::Busy;
        case ERROR_BROKEN_PIPE:  // the far end closed (Wine says so of a pseudo-terminal's)
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_COMMAND:
        case ERROR_NOT_READY:
        case ERROR_OPERATION_ABORTED:
        case ERROR_GEN_FAILURE: return open ? LineErrorKind::Gone : LineErrorKind::Other;
        default: return LineErrorKind::Other;
    }
}

// Windows' sentence for `code` as a clause of the message: "Access is
// denied." becomes "access is denied".
std::string SystemClause(DWORD code) {
    std::string text = SystemErrorText(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Why the call on `path` failed, in words the user can act on.
std::string Cause(const std::string& path, DWORD code, PortStage stage) {
    if (stage == PortStage::Opening) {
        switch (code) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: return path + " does not exist";
            case ERROR_SHARING_VIOLATION: return path + " is in use";
            case ERROR_ACCESS_DENIED:
                return path + ": " + SystemClause(code) + " (the port is most likely in use by another program)";
            default: break;
        }
    }
    return path + ": " + SystemClause(code);
}

// `what`, then the system's words for `code`: a failure that concerns no
// device (an event the port could not make).
SerialLineError SystemFailure(const std::string& what, DWORD code) {
    return SerialLineError(what + ": " + SystemClause(code), static_cast<int>(code));
}

}  // namespace

SerialLineError PortFailure(const std::string& what, const std::string& path, int code, PortStage stage) {
    const auto system = static_cast<DWORD>(code);
    return SerialLineError(what + ": " + Cause(path, system, stage), code, KindOf(system, stage));
}

namespace {

// A manual-reset event, not signalled.
HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// A read ends once no byte has come for this long after the first: an
// answer's 8 bytes (8.3 ms at 9600 baud) come as one batch, and an idle
// port's read waits in the driver, with no time limit, for the first byte.
constexpr DWORD kByteGap = 5;

class WinPort final : public LineBackend {
public:
    WinPort(const PortAddress& address, int baudRate) : name_(address.name), path_(address.path) {
        Open();
        try {
            Configure(baudRate);
            stop_.reset(NewEvent());
            if (!stop_.valid()) throw SystemFailure("Error creating write event", GetLastError());
            readDone_.reset(NewEvent());
            if (!readDone_.valid()) throw SystemFailure("Error creating read event", GetLastError());
        } catch (...) {
            GiveBack();
            throw;
        }
    }

    // Writes that have not finished are cancelled, and the driver lets go of
    // them, before the port closes.
    ~WinPort() override {
        for (Record& record : records_)
            if (record.busy) {
                CancelIoEx(port_.get(), &record.overlapped);
                DWORD ignored = 0;
                (void)GetOverlappedResult(port_.get(), &record.overlapped, &ignored, TRUE);
            }
        GiveBack();
    }

    // One overlapped read that waits for the first byte and returns the
    // batch that came with it (see Configure).
    bool Receive(std::vector<uint8_t>& batch, const std::atomic<uint64_t>& epoch, uint64_t& taken) override {
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = readDone_.get();
            ResetEvent(readDone_.get());
            uint64_t restarts = 0;
            {
                // The read takes the epoch it begins under; a DiscardInput
                // after this cancels it (DiscardReceived), so no byte that
                // comes later is read under the old epoch.
                std::lock_guard lock(readMutex_);
                if (interrupted_) return false;
                taken = epoch;
                restarts = restarts_;
                reading_ = &overlapped;
                if (!ReadFile(port_.get(), readBuffer_, sizeof readBuffer_, nullptr, &overlapped)) {
                    if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
                        reading_ = nullptr;
                        throw ReadFailure(code);
                    }
                }
            }
            const bool finished = Await(overlapped, readDone_.get());
            DWORD count = 0;
            const bool read = finished && GetOverlappedResult(port_.get(), &overlapped, &count, FALSE);
            const DWORD code = read ? 0 : GetLastError();
            {
                std::lock_guard lock(readMutex_);
                reading_ = nullptr;
                if (!finished || interrupted_) return false;
                if (!read && code == ERROR_OPERATION_ABORTED && restarts != restarts_) continue;  // a new epoch began
            }
            if (!read) throw ReadFailure(code);
            if (count == 0) continue;  // ended with nothing (not expected): read again
            batch.insert(batch.end(), readBuffer_, readBuffer_ + count);
            return true;
        }
    }

    // Each write gets a copy of its bytes and a completion record of its
    // own until the driver has finished it; the driver takes writes in the
    // order they are started, so bytes leave in call order.
    size_t SendSome(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        Collect();
        if (failed_) throw WriteFailure(failed_);
        Record& record = Spare();
        record.bytes.assign(bytes.begin(), bytes.end());
        record.overlapped = OVERLAPPED{};
        record.overlapped.hEvent = record.event.get();
        if (!WriteFile(port_.get(), record.bytes.data(), static_cast<DWORD>(record.bytes.size()), nullptr,
                       &record.overlapped))
            if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) throw WriteFailure(code);
        record.busy = true;
        return bytes.size();
    }

    bool WaitSendable() override { return !interrupted_; }  // a write never waits to start

    std::optional<Clock::time_point> WaitSent() override {
        for (;;) {
            HANDLE pending = nullptr;
            {
                std::lock_guard lock(mutex_);
                Collect();
                if (failed_) throw WriteFailure(failed_);
                for (const Record& record : records_)
                    if (record.busy) pending = record.event.get();
            }
            if (interrupted_) return std::nullopt;
            if (!pending) return Clock::now();
            const HANDLE events[2] = {stop_.get(), pending};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return std::nullopt;
        }
    }

    void Drain() override {
        if (!FlushFileBuffers(port_.get())) throw WriteFailure(GetLastError());
    }

    // Bytes still in the driver go now, and a read under way begins again
    // under the new epoch.
    void DiscardReceived() override {
        std::lock_guard lock(readMutex_);
        (void)PurgeComm(port_.get(), PURGE_RXCLEAR);
        if (reading_) {
            ++restarts_;
            CancelIoEx(port_.get(), reading_);
        }
    }

    void Interrupt() override {
        interrupted_ = true;
        SetEvent(stop_.get());  // manual reset: every later wait returns at once too
    }

private:
    struct Record {
        Handle event;
        OVERLAPPED overlapped{};
        std::vector<uint8_t> bytes;
        bool busy = false;
    };

    // Sees an overlapped call through: waits until it has finished, unless
    // a stop comes first, which cancels it; the call has let go of its
    // buffer either way when this returns. False for a stop.
    bool Await(OVERLAPPED& overlapped, HANDLE done) {
        const HANDLE events[2] = {stop_.get(), done};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return true;
        CancelIoEx(port_.get(), &overlapped);
        DWORD ignored = 0;
        (void)GetOverlappedResult(port_.get(), &overlapped, &ignored, TRUE);
        return false;
    }

    // A record whose write has finished, or a new one. Holds mutex_.
    Record& Spare() {
        for (Record& record : records_)
            if (!record.busy) return record;
        Record& record = records_.emplace_back();
        record.event.reset(NewEvent());
        if (!record.event.valid()) {
            const DWORD code = GetLastError();
            records_.pop_back();
            throw SystemFailure("Error creating write event", code);
        }
        return record;
    }

    // Frees the records of finished writes, noting the first that failed.
    // Holds mutex_.
    void Collect() {
        for (Record& record : records_) {
            if (!record.busy) continue;
            DWORD written = 0;
            if (GetOverlappedResult(port_.get(), &record.overlapped, &written, FALSE)) {
                record.busy = false;
            } else if (const DWORD code = GetLastError(); code != ERROR_IO_INCOMPLETE) {
                record.busy = false;
                if (!failed_) failed_ = code;
            }
        }
    }

    SerialLineError Failure(const std::string& what, DWORD code, PortStage stage = PortStage::Open) const {
        return PortFailure(what, path_, static_cast<int>(code), stage);
    }
    SerialLineError ReadFailure(DWORD code) const { return Failure("Error reading port " + name_, code); }
    SerialLineError WriteFailure(DWORD code) const { return Failure("Error writing port " + name_, code); }

    // The port for this program alone (share mode 0), for overlapped calls.
    // \\.\COMn: the bare name reaches COM1 to COM9 only.
    void Open() {
        port_.reset(CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
        if (!port_.valid()) {
            const DWORD code = GetLastError();
            port_.reset();
            throw Failure("Error opening port " + name_, code, PortStage::Opening);
        }
    }

    // 8N1 at `baudRate`, raw: every byte passes unchanged both ways (binary,
    // no parity check, no flow control, no character replaced or dropped, no
    // read aborted by a line error), DTR and RTS raised. A read waits for its
    // first byte as long as it takes and ends kByteGap after the last, so
    // the receiving thread sleeps in the driver and wakes only for bytes (a
    // wait for comm events would have Wine poll the line a thousand times a
    // second); writes take as long as the line needs.
    void Configure(int baudRate) {
        const HANDLE port = port_.get();
        const std::string setting = "Error setting port " + name_ + " state";
        found_.DCBlength = sizeof found_;
        if (!GetCommState(port, &found_) || !GetCommTimeouts(port, &foundTimeouts_))
            throw Failure(setting, GetLastError());
        owner_ = true;
        DCB dcb = found_;
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(port, &dcb)) throw Failure(setting, GetLastError());
        // SetCommState may succeed with a value the driver rounded or kept;
        // what counts is what it holds now.
        DCB applied{};
        applied.DCBlength = sizeof applied;
        if (!GetCommState(port, &applied)) throw Failure(setting, GetLastError());
        if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != 8 || applied.Parity != NOPARITY ||
            applied.StopBits != ONESTOPBIT || applied.fOutX || applied.fInX || applied.fOutxCtsFlow)
            throw SerialLineError(setting + ": " + path_ + ": the driver did not take " + std::to_string(baudRate) +
                                      " baud 8N1",
                                  ERROR_INVALID_PARAMETER);
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = kByteGap;
        if (!SetCommTimeouts(port, &timeouts)) throw Failure(setting, GetLastError());
        if (!PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR)) throw Failure("Error purging port " + name_, GetLastError());
    }

    // Leaves the line to others as this port found it, and closes it.
    void GiveBack() {
        if (owner_) {
            (void)SetCommTimeouts(port_.get(), &foundTimeouts_);
            (void)SetCommState(port_.get(), &found_);
        }
        owner_ = false;
        port_.reset();
    }

    const std::string name_;
    const std::string path_;
    Handle port_;
    Handle stop_;
    Handle readDone_;
    uint8_t readBuffer_[4096];     // the receiving thread's
    std::mutex readMutex_;         // the read under way, for DiscardReceived
    OVERLAPPED* reading_ = nullptr;
    uint64_t restarts_ = 0;        // reads DiscardReceived cancelled
    DCB found_{};                  // the line's settings before this port took it
    COMMTIMEOUTS foundTimeouts_{};
    bool owner_ = false;           // found_ was read and is given back
    std::atomic<bool> interrupted_{false};
    std::mutex mutex_;             // the records, for the sending and the main thread
    std::deque<Record> records_;   // a deque: records stay where the driver was told they are
    DWORD failed_ = 0;
};

}  // namespace

std::unique_ptr<LineBackend> OpenPortBackend(const PortAddress& address, int baudRate) {
    return std::make_unique<WinPort>(address, baudRate);
}

}  // namespace vmtr
