// How a line is opened: within a time limit, abandoned at once when another
// thread asks, and with notes for whoever traces it. Opening a serial
// server's port looks its name up, connects, speaks TLS and sets the
// server's line up; each step waits on the network, and all of them
// together fit the time given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serial/line/line.h"

namespace vmtr {

// The time a whole opening may take unless told otherwise.
inline constexpr std::chrono::seconds DefaultConnectTimeout{3};

// Stops openings from another thread: Ctrl+C in vmtr-cli, Escape in the
// window. An opening given the token fails at once with OpeningInterrupted
// once Cancel has been called, whatever step it is in; so does every later
// opening given it. One token may serve several openings at once. Shared:
// an opening keeps it for as long as it runs, so whoever abandons one may
// let go of the token at once.
class OpeningCancel {
public:
    OpeningCancel() = default;
    OpeningCancel(const OpeningCancel&) = delete;
    OpeningCancel& operator=(const OpeningCancel&) = delete;

    // Any thread, any number of times; returns at once.
    void Cancel();
    bool Cancelled() const;

    // For the waits of an opening. `wake` is called once, by Cancel (at
    // once, from here, when Cancel came already), until the Subscription
    // goes; its end waits for a call under way. `wake` must only wake a
    // wait (set an event, notify a condition): it may not call back here.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept : token_(other.token_), id_(other.id_) { other.token_ = nullptr; }
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription();

    private:
        friend class OpeningCancel;
        Subscription(OpeningCancel* token, uint64_t id) : token_(token), id_(id) {}
        OpeningCancel* token_ = nullptr;
        uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription OnCancel(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::function<void()>> wakes_;
};

// An opening stopped by OpeningCancel::Cancel: "Error opening port NAME:
// interrupted". The cause said is the request, never a time-out that
// happened to come with it.
class OpeningInterrupted : public SerialLineError {
public:
    explicit OpeningInterrupted(const std::string& portName);
};

// A note of an opening or of the line it opened that is no failure: a
// setting the server did not answer, the address that took the
// connection. Called from the opening's thread, and later from the line's
// receiving thread: it must be safe to call from any thread, and outlive
// the line.
using LineTrace = std::function<void(const std::string& note)>;

// What an opening may take and who may stop it. A default one waits the
// default time, cannot be stopped and notes nothing.
struct OpeningOptions {
    // The whole opening: the name lookup, the connection, TLS and the
    // server's answers to the settings.
    std::chrono::milliseconds connectTimeout = DefaultConnectTimeout;
    std::shared_ptr<OpeningCancel> cancel;
    LineTrace trace;
};

}  // namespace vmtr
