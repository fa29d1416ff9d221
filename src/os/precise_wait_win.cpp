#include "os/precise_wait.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "os/win_handle.h"

namespace vmtr {

const std::chrono::milliseconds CoarseWaitMargin{20};

namespace {

// Not in every SDK's headers: a timer that keeps to its due time within a
// millisecond without raising the timer resolution of the whole system
// (Windows 10 1803 and later).
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// This thread's waitable timer: a high-resolution one where Windows has
// them, else a plain one with the system's timer at 1 ms from then on.
HANDLE ThreadTimer() {
    thread_local UniqueHandle timer;
    if (timer.valid()) return timer.get();
    timer.reset(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
    if (!timer.valid()) {
        static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
        (void)fine;  // without it the waits come late, never early
        timer.reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
    }
    return timer.get();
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

// Sleeps on the timer until `due` or a little later, never earlier.
void SleepUntil(std::chrono::steady_clock::time_point due) {
    for (;;) {
        const auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        // Relative due times are negative, in units of 100 ns; rounded up,
        // so that the wait never ends before `due`.
        const auto units = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(left);
        LARGE_INTEGER dueTime;
        dueTime.QuadPart = -units.count();
        const HANDLE timer = ThreadTimer();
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
    if (spinning.fetch_add(1) < SpinnersAllowed())
        while (std::chrono::steady_clock::now() < due) YieldProcessor();
    else
        SleepUntil(due);
    spinning.fetch_sub(1);
}

void PreciseSleepUntil(std::chrono::steady_clock::time_point due) {
    RaiseThisThreadForTicks();
    SleepUntil(due - SpunPart);
    SpinUntil(due);
}

}  // namespace vmtr
