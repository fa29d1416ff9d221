#include "os/precise_wait.h"

#include <windows.h>
#include <mmsystem.h>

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

}  // namespace

void PreciseSleepUntil(std::chrono::steady_clock::time_point due) {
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

}  // namespace vmtr
