#include "os/precise_wait.h"

#include <thread>

namespace vmtr {

const std::chrono::milliseconds CoarseWaitMargin{0};

PreciseWait::~PreciseWait() = default;

void PreciseWait::Until(std::chrono::steady_clock::time_point due) { std::this_thread::sleep_until(due); }

}  // namespace vmtr
