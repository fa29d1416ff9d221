// The window's ticks under Windows or Wine: the window's own TickTimer,
// each tick armed 110 ms after the last one ran in the window's thread, as
// the runs arm it (a tick that runs late pushes the next one back). Prints
// the gaps between the ticks as the window ran them: min, median, p99, max
// and how many were under 110 ms. Prints figures, asserts nothing:
//   tick_timer_win32.exe [TICKS]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "win32/tick_timer.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int ticks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 64;
    constexpr UINT kTick = WM_APP + 1;
    const HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        std::printf("could not measure: no window (error %lu)\n", GetLastError());
        return 1;
    }
    vmtr::TickTimer timer(window, kTick);
    std::vector<double> gaps;
    auto last = Clock::now();
    timer.Arm(last + std::chrono::milliseconds(110));
    MSG message;
    while (static_cast<int>(gaps.size()) < ticks - 1 && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message != kTick) {
            DispatchMessageW(&message);
            continue;
        }
        if (!timer.TakeTick(message.wParam)) continue;
        const auto now = Clock::now();
        gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        timer.Arm(now + std::chrono::milliseconds(110));
    }
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) { return gaps[static_cast<size_t>(q * static_cast<double>(gaps.size() - 1) + 0.5)]; };
    const auto under = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap < 110.0; });
    std::printf("the window's ticks (%s timer), %zu gaps as run: min %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms; "
                "%ld under 110 ms\n",
                timer.HighResolution() ? "high-resolution" : "plain", gaps.size(), gaps.front(), at(0.5), at(0.99),
                gaps.back(), static_cast<long>(under));
}
