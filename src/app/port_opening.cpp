#include "app/port_opening.h"

#include <mutex>
#include <thread>
#include <utility>

namespace vmtr {

// One attempt, shared by the main thread and the attempt's own thread,
// which may outlive the PortOpening that started it.
struct PortOpening::Attempt {
    std::mutex mutex;
    bool abandoned = false;  // set in the main thread, under the lock
    // Abandoning cancels it: the opening then ends at once instead of at
    // its own time limit, and the thread with it.
    const std::shared_ptr<OpeningCancel> cancel = std::make_shared<OpeningCancel>();
};

PortOpening::PortOpening(OpenLine openLine, MainThreadQueue* mainThread)
    : openLine_(std::move(openLine)), mainThread_(mainThread) {}

PortOpening::~PortOpening() { Abandon(); }

void PortOpening::Abandon() {
    if (!current_) return;
    const std::lock_guard lock(current_->mutex);
    current_->abandoned = true;
    current_->cancel->Cancel();
    current_.reset();
}

void PortOpening::Start(const PortAddress& address, Done done) {
    Abandon();
    if (!mainThread_) {
        Outcome outcome;
        try {
            outcome.line = openLine_(address, std::make_shared<OpeningCancel>());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        done(std::move(outcome));
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    current_ = attempt;
    // The thread has what it needs of its own: the PortOpening may be gone
    // when the opening ends.
    std::thread([this, attempt, open = openLine_, address, done = std::move(done), mainThread = mainThread_]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->line = open(address, attempt->cancel);
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        std::unique_ptr<SerialLine> unwanted;
        {
            // Abandoning takes this lock: an attempt not yet abandoned here
            // has its owner, and the owner's main thread, still there.
            const std::lock_guard lock(attempt->mutex);
            if (!attempt->abandoned) {
                mainThread->Post([this, attempt, outcome, done = std::move(done)] {
                    // Abandoned meanwhile (the owner may be gone): the line
                    // closes with the job.
                    if (attempt->abandoned) return;
                    current_.reset();
                    done(std::move(*outcome));
                });
                return;
            }
            unwanted = std::move(outcome->line);
        }
        // Closed here, off the main thread.
        unwanted.reset();
    }).detach();
}

}  // namespace vmtr
