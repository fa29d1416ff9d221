// Waits that end on time, for the ticks of a run (precise_wait_posix.cpp,
// precise_wait_win.cpp).
#pragma once

#include <chrono>

namespace vmtr {

// Waits until `due`, never less. A condition variable times its waits in
// the system's timer ticks, which on Windows come 15.6 ms apart; so the last
// CoarseWaitMargin of each wait is left to PreciseSleepUntil, on a timer
// of a millisecond or finer. Linux times waits finely: there the margin is
// 0 and a condition variable's wait does it all.
extern const std::chrono::milliseconds CoarseWaitMargin;
void PreciseSleepUntil(std::chrono::steady_clock::time_point due);

}  // namespace vmtr
