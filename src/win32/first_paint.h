// Start-up timing for benchmarks, shared by the configurator and the bare
// window it is measured against. With VMTR_EXIT_AFTER_FIRST_PAINT set in the
// environment, the program prints "first-paint-ns N" on stderr once its
// window and every control in it have been painted for the first time, and
// quits. N is the performance counter in nanoseconds, which Wine takes from
// the system's monotonic clock.
#pragma once

#include <windows.h>

#include <cstdio>

namespace vmtr {

inline bool ExitAfterFirstPaintAsked() {
    return GetEnvironmentVariableW(L"VMTR_EXIT_AFTER_FIRST_PAINT", nullptr, 0) > 0;
}

// Call when `window` has handled its first WM_PAINT.
inline void ReportFirstPaint(HWND window) {
    // The controls paint after their window; done now, at once.
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const long long ns = count.QuadPart / frequency.QuadPart * 1000000000LL +
                         count.QuadPart % frequency.QuadPart * 1000000000LL / frequency.QuadPart;
    std::fprintf(stderr, "first-paint-ns %lld\n", ns);
    std::fflush(stderr);
    PostQuitMessage(0);
}

}  // namespace vmtr
