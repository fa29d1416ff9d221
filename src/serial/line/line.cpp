#include "serial/line/line.h"

#include <atomic>

namespace vmtr {

SerialLineError::SerialLineError(const std::string& message, int errorCode, LineErrorKind kind)
    : std::runtime_error(message), errorCode(errorCode), kind(kind) {}

// ---------------------------------------------------------------- JobQueue

void JobQueue::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    arrived_.notify_one();
}

bool JobQueue::RunOne(std::chrono::steady_clock::time_point deadline) {
    std::function<void()> job;
    {
        std::unique_lock lock(mutex_);
        // A deadline that has come takes only what is here: a wait, even one
        // that should end at once, lasts a timer tick on some systems (under
        // Wine 1.3 ms), and a run's tick waits for this one.
        if (jobs_.empty() && std::chrono::steady_clock::now() >= deadline) return false;
        if (!arrived_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    return true;
}

bool JobQueue::RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    while (!done())
        if (!RunOne(deadline)) return done();
    return true;
}

bool JobQueue::RunUntil(const std::function<bool()>& done, int milliseconds) {
    return RunUntil(done, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

int JobQueue::RunFor(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int ran = 0;
    while (RunOne(deadline)) ++ran;
    return ran;
}

// ---------------------------------------------------------------- epochs

uint64_t NewInputEpoch() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// ---------------------------------------------------------------- HandOver

// One job on its way to the main thread: the line's thread waits until it
// has run there, or until the owner cancels it.
struct HandOver::Pending {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool cancelled = false;
};

bool HandOver::Run(std::function<void()> job) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        pending_ = pending;
    }
    mainThread_.Post([pending, job = std::move(job)] {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->cancelled) return;  // the line is gone
        }
        struct Finish {
            Pending& p;
            ~Finish() {
                std::lock_guard lock(p.mutex);
                p.done = true;
                p.finished.notify_all();
            }
        } finish{*pending};
        job();
    });
    bool ran;
    {
        std::unique_lock lock(pending->mutex);
        pending->finished.wait(lock, [&] { return pending->done || pending->cancelled; });
        ran = !pending->cancelled;
    }
    std::lock_guard lock(mutex_);
    pending_.reset();
    return ran;
}

void HandOver::Cancel() {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        pending = pending_;
    }
    if (!pending) return;
    std::lock_guard lock(pending->mutex);
    pending->cancelled = true;
    pending->finished.notify_all();
}

}  // namespace vmtr
