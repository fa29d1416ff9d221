#include "os/precise_wait.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vmtr {

const std::chrono::milliseconds CoarseWaitMargin{20};

namespace {

// Not in every SDK's headers: a timer that keeps to its due time within a
// millisecond without raising the timer resolution of the whole system
// (Windows 10 1803 and later).
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// A waitable timer: a high-resolution one where Windows has them, else a
// plain one with the system's timer at 1 ms from then on.
HANDLE NewTimer() {
    if (const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS))
        return timer;
    static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)fine;  // without it the waits come late, never early
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// Threads spinning at once: one core is always left to the rest (the
// lines' threads, other programs), so that runs on many ports at once do
// not spin the machine full; a wait beyond these ends on the timer alone,
// a little late, never early.
std::atomic<unsigned> spinning{0};
unsigned SpinnersAllowed() {
    static const unsigned allowed = std::max(2u, std::thread::hardware_concurrency()) - 1;
    return allowed;
}

// Sleeps on `timer` until `due` or a little later, never earlier.
void SleepUntil(HANDLE timer, std::chrono::steady_clock::time_point due) {
    for (;;) {
        const auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        // Relative due times are negative, in units of 100 ns; rounded up,
        // so that the wait never ends before `due`.
        const auto units = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(left);
        LARGE_INTEGER dueTime;
        dueTime.QuadPart = -units.count();
        if (!timer || !SetWaitableTimer(timer, &dueTime, 0, nullptr, nullptr, FALSE) ||
            WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) {
            // No timer to be had: a plain sleep, late rather than early.
            Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
    }
}

}  // namespace

void RaiseThisThreadForTicks() {
    thread_local const bool raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    (void)raised;  // without it the wait still ends on time on a machine that is not busy
}

void SpinUntil(std::chrono::steady_clock::time_point due) {
    const bool spin = spinning.fetch_add(1) < SpinnersAllowed();
    for (auto left = due - std::chrono::steady_clock::now(); left > left.zero(); left = due - std::chrono::steady_clock::now())
        if (spin)
            YieldProcessor();
        else  // late rather than early
            Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    spinning.fetch_sub(1);
}

PreciseWait::~PreciseWait() {
    if (timer_) CloseHandle(static_cast<HANDLE>(timer_));
}

void PreciseWait::Until(std::chrono::steady_clock::time_point due) {
    RaiseThisThreadForTicks();
    if (!timer_) timer_ = NewTimer();
    SleepUntil(static_cast<HANDLE>(timer_), due - SpunPart);
    SpinUntil(due);
}

}  // namespace vmtr
