#include "win32/tick_timer.h"

#include "os/precise_wait.h"

#include <timeapi.h>

#include <stdexcept>

namespace vmtr {

namespace {

// Windows 10 1803 and later; older systems refuse the flag.
constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

HANDLE NewTimer(bool& highResolution) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    highResolution = timer != nullptr;
    if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!timer) throw std::runtime_error("Cannot create the timer of the runs");
    return timer;
}

}  // namespace

TickTimer::TickTimer(HWND window, UINT message)
    : window_(window), message_(message), timer_(NewTimer(highResolution_)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TickTimer::~TickTimer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    SetEvent(wake_);
    if (thread_.joinable()) thread_.join();
    HoldFinePeriod(false);
    CloseHandle(wake_);
    CloseHandle(timer_);
}

void TickTimer::Arm(Clock::time_point due) {
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;  // 100 ns, the timer's unit
    const long long wait = std::chrono::ceil<Ticks>(due - SpunPart - Clock::now()).count();
    LARGE_INTEGER relative;
    relative.QuadPart = -std::max(1LL, wait);  // negative: from now
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        due_ = due;
    }
    HoldFinePeriod(true);
    armed_ = true;
    // The thread comes with the first run: most starts arm none.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    SetWaitableTimer(timer_, &relative, 0, nullptr, nullptr, FALSE);
}

void TickTimer::Stop() {
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
    }
    CancelWaitableTimer(timer_);
    armed_ = false;
    HoldFinePeriod(false);
}

bool TickTimer::TakeTick(WPARAM posted) {
    {
        const std::lock_guard lock(mutex_);
        // After re-arming from generation 4 to 5, a queued 4 is refused.
        if (!armed_ || static_cast<uint32_t>(posted) != generation_) return false;
    }
    armed_ = false;
    HoldFinePeriod(false);
    return true;
}

void TickTimer::HoldFinePeriod(bool hold) {
    // Repeated calls change nothing, keeping timeBeginPeriod and timeEndPeriod paired.
    if (highResolution_ || hold == finePeriod_) return;
    if (hold)
        timeBeginPeriod(1);
    else
        timeEndPeriod(1);
    finePeriod_ = hold;
}

// The timer is set to SpunPart before the tick is due; the rest is spun.
void TickTimer::Run() {
    RaiseThisThreadForTicks();
    const HANDLE waits[] = {wake_, timer_};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        uint32_t generation = 0;
        Clock::time_point due;
        {
            const std::lock_guard lock(mutex_);
            if (stop_) return;
            if (woken != WAIT_OBJECT_0 + 1) continue;
            generation = generation_;
            due = due_;
        }
        SpinUntil(due);
        // A tick of an arming that was replaced or stopped meanwhile is not
        // posted: the new arming's timer brings its own.
        const std::lock_guard lock(mutex_);
        if (stop_) return;
        if (generation == generation_) PostMessageW(window_, message_, generation_, 0);
    }
}

}  // namespace vmtr
