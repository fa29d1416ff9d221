/*
 * Keeps the wake calls of waiting openings in a map under one mutex, so a cancellation either
 * finds a wait registered or is seen by it on registering.
 */
#include "serial/opening.h"

namespace vmtr {

void OpeningCancel::Cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Under the lock: a Subscription that ends meanwhile waits for its wake.
    for (auto& [id, wake] : wakes_) wake();
    wakes_.clear();
}

bool OpeningCancel::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

OpeningCancel::Subscription OpeningCancel::OnCancel(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        wake();
        return {};
    }
    const uint64_t id = nextId_++;
    wakes_.emplace(id, std::move(wake));
    return {this, id};
}

OpeningCancel::Subscription::~Subscription() {
    // Empty after a move, or when OnCancel found the cancellation already made: nothing is
    // registered then.
    if (!token_) return;
    std::lock_guard lock(token_->mutex_);
    // Once Cancel has cleared the map, this erases nothing.
    token_->wakes_.erase(id_);
}

OpeningInterrupted::OpeningInterrupted(const std::string& portName)
    : SerialLineError("Error opening port " + portName + ": interrupted") {}

}  // namespace vmtr
