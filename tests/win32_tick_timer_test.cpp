// The window's tick timer (TickTimer) on its own, on a message-only window:
// the kind of timer it runs on, and that a tick never comes before it is
// due although the timer is set to wake before it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <vector>

#include "win32/tick_timer.h"

using namespace vmtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT kTick = WM_APP + 7;

struct MessageWindow {
    HWND handle = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ~MessageWindow() { DestroyWindow(handle); }
};

// Waits for the timer's next current tick; the time it was taken, or
// nothing within `limit`.
std::optional<Clock::time_point> NextTick(TickTimer& timer, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            if (message.message == kTick && timer.TakeTick(message.wParam)) return Clock::now();
    }
    return std::nullopt;
}

}  // namespace

// Where the system makes high-resolution timers (Windows 10 1803 and
// later, Wine), the ticks use one rather than raising the timer period of
// the whole system.
TEST(TickTimer, RunsOnAHighResolutionTimerWhereTheSystemHasOne) {
    const HANDLE probe = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002, TIMER_ALL_ACCESS);
    const bool systemHasThem = probe != nullptr;
    if (probe) CloseHandle(probe);
    MessageWindow window;
    ASSERT_TRUE(window.handle);
    TickTimer timer(window.handle, kTick);
    EXPECT_EQ(timer.HighResolution(), systemHasThem);
}

// Ticks due at times that fall anywhere within the timer's granularity,
// and one due now: each comes at its due time or after it, never before.
TEST(TickTimer, ATickNeverComesBeforeItIsDue) {
    MessageWindow window;
    ASSERT_TRUE(window.handle);
    TickTimer timer(window.handle, kTick);
    std::vector<std::chrono::microseconds> waits = {std::chrono::microseconds(0)};
    for (int k = 1; k <= 24; ++k) waits.push_back(std::chrono::microseconds(k * 1370));
    for (const auto wait : waits) {
        const auto due = Clock::now() + wait;
        timer.Arm(due);
        const auto came = NextTick(timer, std::chrono::seconds(2));
        ASSERT_TRUE(came) << "no tick for a wait of " << wait.count() << " us";
        EXPECT_GE(*came, due) << "a wait of " << wait.count() << " us ended "
                              << std::chrono::duration<double, std::micro>(due - *came).count() << " us early";
    }
    EXPECT_FALSE(timer.Armed());
}

// A tick of an arming that was replaced is not taken, although it was
// already posted; the new arming's tick comes.
TEST(TickTimer, ArmingAgainReplacesATickNotYetTaken) {
    MessageWindow window;
    ASSERT_TRUE(window.handle);
    TickTimer timer(window.handle, kTick);
    timer.Arm(Clock::now());
    Sleep(30);  // posted by now, waiting in the queue
    const auto due = Clock::now() + std::chrono::milliseconds(60);
    timer.Arm(due);
    const auto came = NextTick(timer, std::chrono::seconds(2));
    ASSERT_TRUE(came);
    EXPECT_GE(*came, due);  // not the first arming's tick
}
