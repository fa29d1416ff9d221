// Waits that end on time, for the ticks of a run (precise_wait_posix.cpp,
// precise_wait_win.cpp).
#pragma once

#include <chrono>

namespace vmtr {

// Waits until `due`, never less. A condition variable times its waits in
// the system's timer ticks, which on Windows come 15.6 ms apart; so the last
// CoarseWaitMargin of each wait is left to PreciseWait, which ends on
// time: it sleeps on a timer of a millisecond or finer to shortly before
// `due` (SpunPart) and spins the rest, the thread raised above normal
// priority. Linux times waits finely: there the margin is 0 and a condition
// variable's wait does it all.
extern const std::chrono::milliseconds CoarseWaitMargin;

// The precise waits of one thread at a time (a run's). Its timer is its
// own, made at the first wait and closed with it: a timer kept per thread
// (thread_local) would be destroyed at the thread's end after the C
// runtime of mingw-w64 has freed its storage, and writing there spoils the
// heap.
class PreciseWait {
public:
    PreciseWait() = default;
    ~PreciseWait();
    PreciseWait(const PreciseWait&) = delete;
    PreciseWait& operator=(const PreciseWait&) = delete;
    // Waits until `due`, never less.
    void Until(std::chrono::steady_clock::time_point due);

private:
    void* timer_ = nullptr;  // Windows: the waitable timer
};

#ifdef _WIN32
// The last part of a wait for a tick is spun, not slept: a timer's wake-up
// comes up to a millisecond or so after its due time (on Windows, and under
// Wine, where every kind of timer keeps to the millisecond alone), and a
// tick that wakes late pushes every later one back. Spinning 2 ms of every
// 110 costs under 2 % of a core, and only while a run waits for its next
// tick.
inline constexpr std::chrono::milliseconds SpunPart{2};
// Spins until `due`; when as many threads spin already as leave one core
// to the rest, sleeps on the timer instead (a little late, never early).
void SpinUntil(std::chrono::steady_clock::time_point due);
// The thread that waits for ticks runs above the programs of normal
// priority from then on, so that a busy machine does not hold its wake-up
// back. Windows honours this; Wine 8 takes the call and leaves the
// thread's Linux priority as it was.
void RaiseThisThreadForTicks();
#endif

}  // namespace vmtr
