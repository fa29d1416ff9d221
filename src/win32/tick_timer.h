// The runs' ticks on a high-resolution waitable timer. The default timer of
// Windows ticks every 15.6 ms, which turns 110 ms into 109 or 125; this one
// comes within a millisecond or so, so it is set to shortly before the due
// time and the rest is spun: a tick comes on time, and never before it is
// due.
//
// A thread of the timer's own waits for it and posts `message` to the
// window, so that a tick arrives in whatever message loop runs: the
// program's own, a file dialog's, the error box's or a window being moved.
// The thread, made when the timer is first armed, sleeps while no tick is
// due.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vmtr {

class TickTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Ticks arrive as `message` to `window`, wParam telling which arming
    // they belong to (see IsCurrent).
    TickTimer(HWND window, UINT message);
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // The next tick is due at `due` (now, when it has passed). Replaces a
    // tick not yet come.
    void Arm(Clock::time_point due);
    // No tick is due; one already posted is no longer current.
    void Stop();
    bool Armed() const { return armed_; }
    // Whether a posted tick belongs to the current arming; the window runs
    // it only then, and the timer is no longer armed.
    bool TakeTick(WPARAM posted);

    // Whether the timer is the high-resolution kind (else the system's
    // timer period is raised to 1 ms while armed).
    bool HighResolution() const { return highResolution_; }

private:
    void Run();
    void HoldFinePeriod(bool hold);

    const HWND window_;
    const UINT message_;
    bool highResolution_ = false;  // before timer_, whose making sets it
    HANDLE timer_ = nullptr;
    HANDLE wake_ = nullptr;  // tells the thread to look at stop_
    bool finePeriod_ = false;  // timeBeginPeriod(1) in force
    bool armed_ = false;
    std::mutex mutex_;
    uint32_t generation_ = 0;  // of the current arming, guarded by mutex_
    Clock::time_point due_;    // of the current arming, guarded by mutex_
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vmtr
