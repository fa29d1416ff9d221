#include "serial/line/line_core.h"

#include <system_error>

namespace vmtr {

LineCore::LineCore(std::string name, std::unique_ptr<LineBackend> backend, MainThreadQueue& mainThread,
                   const std::string& device)
    : name_(std::move(name)), backend_(std::move(backend)), handOver_(mainThread) {
    try {
        sender_ = std::thread([this] { SendLoop(); });
        receiver_ = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error& e) {
        // A thread that cannot be made: the system's text. Whatever did
        // start ends before the back end closes.
        Stop();
        throw SerialLineError("Error opening port " + name_ + ": " + (device.empty() ? "" : device + ": ") +
                                e.code().message(),
                            e.code().value());
    }
}

LineCore::~LineCore() { Stop(); }

void LineCore::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    handOver_.Cancel();  // no job reaches the main thread after this
    if (backend_) backend_->Interrupt();
    work_.notify_all();
    sent_.notify_all();
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
    backend_.reset();  // given back and closed once no thread uses it
}

// ------------------------------------------------------------------ writing

void LineCore::Write(std::span<const uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    if (failure_) {
        // Until the failure is reported, what comes is dropped: the report
        // says it once. After it, a write says for itself what it meets.
        if (!lossReported_) return;
        try {
            (void)backend_->SendSome(bytes);
        } catch (const SerialLineError& e) {
            writeFailure_ = e;
            throw;
        }
        return;
    }
    if (stopping_ || bytes.empty()) return;
    if (queue_.empty()) {
        // Nothing is waiting: the bytes go now, in the caller's time.
        try {
            const size_t taken = backend_->SendSome(bytes);
            if (taken > 0) ++taken_;
            bytes = bytes.subspan(taken);
        } catch (const SerialLineError& e) {
            FailLocked(e);
            return;
        }
    }
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    work_.notify_one();  // what was taken is confirmed, the rest sent, by the sending thread
}

std::optional<SerialLine::Clock::time_point> LineCore::LastWriteLeft() const {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || confirmed_ != taken_) return std::nullopt;
    return lastLeft_;
}

bool LineCore::Failed() const {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
}

void LineCore::Drain() {
    std::unique_lock lock(mutex_);
    sent_.wait(lock, [&] { return failure_ || stopping_ || (queue_.empty() && confirmed_ == taken_); });
    if (writeFailure_) throw *writeFailure_;
    if (failure_) throw *failure_;
    lock.unlock();
    backend_->Drain();
    // A back end's drain ends early, without a word, when the line fails
    // meanwhile (its wait is interrupted): the failure is the answer.
    lock.lock();
    if (failure_) throw *failure_;
}

void LineCore::SendLoop() {
    std::unique_lock lock(mutex_);
    try {
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || failure_ || !queue_.empty() || confirmed_ != taken_; });
            if (stopping_ || failure_) break;
            if (!queue_.empty()) {
                lock.unlock();
                const bool sendable = backend_->WaitSendable();
                lock.lock();
                if (!sendable || stopping_ || failure_) break;
                // Under the lock: a Write of the main thread cannot pass these bytes.
                const size_t taken = backend_->SendSome(queue_);
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
                if (taken > 0) ++taken_;
                continue;
            }
            // Everything is taken: when did it leave the program?
            const uint64_t taken = taken_;
            lock.unlock();
            const std::optional<Clock::time_point> left = backend_->WaitSent();
            lock.lock();
            if (!left) break;
            confirmed_ = taken;
            lastLeft_ = *left;
            sent_.notify_all();
        }
    } catch (const SerialLineError& e) {
        if (!lock.owns_lock()) lock.lock();
        FailLocked(e);
    }
    sent_.notify_all();
}

// ---------------------------------------------------------------- receiving

void LineCore::ReceiveLoop() {
    std::vector<uint8_t> batch;
    for (;;) {
        batch.clear();
        uint64_t epoch = 0;
        bool received = false;
        try {
            received = backend_->Receive(batch, epoch_, epoch);
        } catch (const SerialLineError& e) {
            std::lock_guard lock(mutex_);
            FailLocked(e);
        }
        if (!received) break;
        // The job owns a copy of the batch: the data event may free this
        // line, and with it this thread.
        if (!handOver_.Run([this, batch, epoch] { Deliver(batch, epoch); })) break;
    }
    receiving_ = false;
    std::optional<SerialLineError> failure;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) failure = failure_;
    }
    if (failure) handOver_.Run([this, error = *failure] { DeliverLoss(error); });
}

void LineCore::FailLocked(const SerialLineError& error) {
    if (failure_ || stopping_) return;
    failure_ = error;
    // Wakes both threads: the receiving one then reports the failure.
    backend_->Interrupt();
    work_.notify_all();
    sent_.notify_all();
}

void LineCore::Deliver(const std::vector<uint8_t>& batch, uint64_t epoch) {
    if (!onRead) return;  // without a data event the batch is dropped
    // A copy: the event may free this line (its owner choosing another one).
    const ReadEvent event = onRead;
    event(batch, epoch);
}

void LineCore::DeliverLoss(const SerialLineError& error) {
    {
        std::lock_guard lock(mutex_);
        lossReported_ = true;
    }
    const LostEvent event = onLost;
    if (event) event(error);
}

uint64_t LineCore::DiscardInput() {
    const uint64_t epoch = NewInputEpoch();
    epoch_ = epoch;
    // Bytes still with the system go now; bytes already read carry an older
    // epoch. Should dropping them fail, the epoch alone keeps them out.
    try {
        backend_->DiscardReceived();
    } catch (const SerialLineError& e) {
        // Met in this thread, reported as any failure: once, by the
        // receiving thread, which this wakes.
        std::lock_guard lock(mutex_);
        FailLocked(e);
    }
    return epoch;
}

}  // namespace vmtr
