// Requests to stop that a test makes, where a program would get Ctrl+C:
// a watch for the runs on devices, and the factory that makes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "os/interrupts.h"

// Requests to stop that the test makes (Stop), as Ctrl+C would.
class TestStops final : public vmtr::InterruptWatch {
public:
    void Stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    void Wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    bool Wait() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || woken_; });
        if (std::exchange(stop_, false)) return true;
        woken_ = false;
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false, woken_ = false;
};

// The runner's watch for requests to stop, made by the test: `made` is it,
// once the runs have begun.
struct Stops {
    std::atomic<TestStops*> made{nullptr};
    std::function<std::unique_ptr<vmtr::InterruptWatch>()> Factory() {
        return [this] {
            auto watch = std::make_unique<TestStops>();
            made = watch.get();
            return watch;
        };
    }
};
