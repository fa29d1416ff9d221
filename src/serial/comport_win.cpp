#include "serial/comport.h"
#include "serial/receiver.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>

#include "os/wide.h"

namespace vmtr {

// ----------------------------------------------------------------- helpers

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

// `what`, then the system's words for `code`.
EComPortError PortError(const std::string& what, DWORD code) {
    return EComPortError(what + ": " + SystemErrorText(code), static_cast<int>(code));
}

// What a refusal to open usually means, for the user to act on.
std::string OpenAdvice(DWORD code, const std::string& name) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return " The port is most likely in use by another program.";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return " There is no " + name + " on this computer now.";
        default: return "";
    }
}

// A manual-reset event, not signalled.
HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

// ------------------------------------------------------------------ Writer

// Overlapped writes, each with its own copy of the bytes and its own
// completion record until the driver has finished it. The driver takes
// writes in the order they are started, so bytes leave in call order; the
// caller never waits. Used from the main thread only.
class PortWriter {
public:
    PortWriter(HANDLE port, std::string name) : port_(port), name_(std::move(name)) {
        Spare();  // the first record's event: one that cannot be made fails the opening
    }

    // Cancels what has not left and waits for the driver to let go of it.
    ~PortWriter() {
        for (Record& record : records_)
            if (record.busy) {
                CancelIoEx(port_, &record.overlapped);
                DWORD ignored = 0;
                (void)GetOverlappedResult(port_, &record.overlapped, &ignored, TRUE);
            }
    }

    void Write(std::span<const uint8_t> bytes) {
        Collect(false);
        if (failed_) throw Failure(failed_);
        Record& record = Spare();
        record.bytes.assign(bytes.begin(), bytes.end());
        record.overlapped = OVERLAPPED{};
        record.overlapped.hEvent = record.event.get();
        if (!WriteFile(port_, record.bytes.data(), static_cast<DWORD>(record.bytes.size()), nullptr,
                       &record.overlapped))
            if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) throw Failure(code);
        record.busy = true;
    }

    // Waits for every write started; then for the driver's own buffer.
    void Drain() {
        Collect(true);
        if (failed_) throw Failure(failed_);
        if (!FlushFileBuffers(port_)) throw Failure(GetLastError());
    }

    EComPortError Failure(DWORD code) const { return PortError("Error writing port " + name_, code); }

private:
    struct Record {
        Handle event;
        OVERLAPPED overlapped{};
        std::vector<uint8_t> bytes;
        bool busy = false;
    };

    // A record whose write has finished, or a new one.
    Record& Spare() {
        for (Record& record : records_)
            if (!record.busy) return record;
        Record& record = records_.emplace_back();
        record.event.reset(NewEvent());
        if (!record.event.valid()) {
            const DWORD code = GetLastError();
            records_.pop_back();
            throw PortError("Error creating write event", code);
        }
        return record;
    }

    // Frees the records of finished writes (with `wait`, of every write),
    // noting the first that failed: a later Write reports it.
    void Collect(bool wait) {
        for (Record& record : records_) {
            if (!record.busy) continue;
            DWORD written = 0;
            if (GetOverlappedResult(port_, &record.overlapped, &written, wait ? TRUE : FALSE)) {
                record.busy = false;
            } else if (const DWORD code = GetLastError(); code != ERROR_IO_INCOMPLETE) {
                record.busy = false;
                if (!failed_) failed_ = code;
            }
        }
    }

    const HANDLE port_;
    const std::string name_;
    std::deque<Record> records_;  // a deque: records stay where the driver was told they are
    DWORD failed_ = 0;
};

// ------------------------------------------------------------ the receiver

// The receive thread: sleeps in an overlapped WaitCommEvent until a
// character has come, asks ClearCommError how many wait, reads them all,
// and hands the batch to the main thread. When the line fails (a wait or a
// read fails, the adapter is pulled out) it says so once and ends.
class PortReader final : public PortReceiver {
public:
    PortReader(TComPort& owner, HANDLE port, std::string path, const std::atomic<uint64_t>& epoch,
               MainThreadQueue& mainThread)
        : PortReceiver(owner, epoch, mainThread), port_(port), path_(std::move(path)) {
        if (!done_.valid() || !stop_.valid()) throw PortError("Error creating read event", GetLastError());
        overlapped_.hEvent = done_.get();
        thread_ = std::thread([this] { Execute(); });
    }

    // Stops and joins; a hand-over waiting for the main thread is cancelled.
    ~PortReader() {
        CancelHandOver();
        SetEvent(stop_.get());
        thread_.join();
    }

private:
    void Execute() {
        std::vector<uint8_t> batch;
        DWORD lost = 0;  // the error code that ended the line
        std::string what;  // and the call that failed, as messages name it
        for (;;) {
            DWORD mask = 0;  // EV_RXCHAR is the only event asked for: not looked at
            ResetEvent(done_.get());
            what = "Error waiting port " + Name() + " event";
            if (!Finish(WaitCommEvent(port_, &mask, &overlapped_), lost)) break;
            COMSTAT status{};
            DWORD errors = 0;
            // Clears a framing, parity or overrun error, which would otherwise
            // stop every later read; the bytes go on.
            if (!ClearCommError(port_, &errors, &status)) {
                lost = GetLastError();
                what = "Error clearing port " + Name();
                break;
            }
            if (status.cbInQue == 0) continue;  // taken by an earlier read already
            batch.resize(status.cbInQue);
            // Taken before the read, so that bytes read before a DiscardInput
            // never carry the epoch it started.
            const uint64_t epoch = Epoch();
            DWORD count = 0;
            ResetEvent(done_.get());
            what = "Error reading port " + Name();
            if (!Finish(ReadFile(port_, batch.data(), status.cbInQue, nullptr, &overlapped_), lost, &count)) break;
            batch.resize(count);
            if (!batch.empty() && !Hand(batch, epoch)) return End();
        }
        if (lost) Lose(EComPortError(what + ": " + path_ + ": " + SystemErrorText(lost), static_cast<int>(lost)));
        End();
    }

    // Sees a call on overlapped_ through: waits for it when it is pending,
    // unless a stop comes first, which cancels it. True when it succeeded;
    // false for a stop (lost 0) or a failure (lost its code). `count` gets
    // the bytes a read took.
    bool Finish(BOOL started, DWORD& lost, DWORD* count = nullptr) {
        DWORD transferred = 0;
        if (!started) {
            if (GetLastError() != ERROR_IO_PENDING) {
                lost = GetLastError();
                return false;
            }
            const HANDLE events[2] = {stop_.get(), done_.get()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                // Asked to stop: the call must let go of overlapped_ (and of
                // the batch) before the thread ends. A new event mask ends a
                // pending WaitCommEvent (Wine's cannot be cancelled); a read
                // is cancelled.
                SetCommMask(port_, 0);
                CancelIoEx(port_, &overlapped_);
                (void)GetOverlappedResult(port_, &overlapped_, &transferred, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(port_, &overlapped_, &transferred, FALSE)) {
            lost = GetLastError();
            return false;
        }
        if (count) *count = transferred;
        return true;
    }

    const HANDLE port_;
    const std::string path_;
    Handle done_{NewEvent()};  // overlapped_'s: the wait or the read has finished
    Handle stop_{NewEvent()};
    OVERLAPPED overlapped_{};  // for the wait and the read, with done_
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
            writer_ = std::make_unique<PortWriter>(FHandle.get(), name_);
            reader_ = std::make_unique<PortReader>(port, FHandle.get(), path_, epoch_, mainThread);
        } catch (const std::system_error& e) {
            // A thread that cannot be made: the system's text.
            writer_.reset();
            GiveBack();
            throw EComPortError("Error opening port " + name_ + ": " + e.code().message(), e.code().value());
        } catch (...) {
            writer_.reset();
            GiveBack();
            throw;
        }
    }

    ~Impl() {
        reader_.reset();  // no hand-over reaches the port after this
        writer_.reset();
        GiveBack();
    }

    void Write(std::span<const uint8_t> bytes) { writer_->Write(bytes); }
    void Drain() { writer_->Drain(); }

    uint64_t DiscardInput() {
        const uint64_t epoch = NewInputEpoch();
        epoch_ = epoch;
        // Bytes still in the driver go now; bytes already read carry an older
        // epoch. Should the purge fail, the epoch alone keeps old bytes out.
        (void)PurgeComm(FHandle.get(), PURGE_RXCLEAR);
        return epoch;
    }

    bool Receiving() const { return reader_ && reader_->Running(); }

private:
    // The port for this program alone (share mode 0), for overlapped calls.
    // \\.\COMn: the bare name reaches COM1 to COM9 only.
    void Open() {
        FHandle.reset(CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
        if (!FHandle.valid()) {
            const DWORD code = GetLastError();
            FHandle.reset();
            throw EComPortError("Error opening port " + name_ + ": " + SystemErrorText(code) + OpenAdvice(code, name_),
                                static_cast<int>(code));
        }
    }

    // 8N1 at `baudRate`, raw: every byte passes unchanged both ways (binary,
    // no parity check, no flow control, no character replaced or dropped, no
    // read aborted by a line error), DTR and RTS raised. Reads take what
    // has come and return; writes take as long as the line needs.
    void Configure(int baudRate) {
        const HANDLE port = FHandle.get();
        const std::string setting = "Error setting port " + name_ + " state";
        found_.DCBlength = sizeof found_;
        if (!GetCommState(port, &found_) || !GetCommTimeouts(port, &foundTimeouts_))
            throw PortError(setting, GetLastError());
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
        if (!SetCommState(port, &dcb)) throw PortError(setting, GetLastError());
        // SetCommState may succeed with a value the driver rounded or kept;
        // what counts is what it holds now.
        DCB applied{};
        applied.DCBlength = sizeof applied;
        if (!GetCommState(port, &applied)) throw PortError(setting, GetLastError());
        if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != 8 || applied.Parity != NOPARITY ||
            applied.StopBits != ONESTOPBIT || applied.fOutX || applied.fInX || applied.fOutxCtsFlow)
            throw EComPortError(setting + ": the driver did not take " + std::to_string(baudRate) + " baud 8N1",
                                ERROR_INVALID_PARAMETER);
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;  // with the totals 0: return at once with what is there
        if (!SetCommTimeouts(port, &timeouts)) throw PortError(setting, GetLastError());
        if (!PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR)) throw PortError("Error purging port " + name_, GetLastError());
        if (!SetCommMask(port, EV_RXCHAR)) throw PortError("Error setting port " + name_ + " mask", GetLastError());
    }

    // Leaves the line to others as this port found it, and closes it.
    void GiveBack() {
        if (owner_) {
            (void)SetCommTimeouts(FHandle.get(), &foundTimeouts_);
            (void)SetCommState(FHandle.get(), &found_);
        }
        owner_ = false;
        FHandle.reset();
    }

    const std::string name_;
    const std::string path_;
    Handle FHandle;
    DCB found_{};                  // the line's settings before this port took it
    COMMTIMEOUTS foundTimeouts_{};
    bool owner_ = false;           // found_ was read and is given back
    std::atomic<uint64_t> epoch_{0};
    std::unique_ptr<PortWriter> writer_;
    std::unique_ptr<PortReader> reader_;
};

}  // namespace vmtr

// TComPort's members, which hand on to the Impl above.
#include "serial/comport_members.inc"
