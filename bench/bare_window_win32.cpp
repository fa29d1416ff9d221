// The peer of vmtr-config.exe's start-up: a bare Win32 window of the same
// client size, place and background, with the same manifest and nothing in
// it. What Windows (or Wine) charges for a window before any control.
#include <windows.h>

#include "win32/first_paint.h"

namespace {

bool reportPending = true;

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            DefWindowProcW(window, message, wParam, lParam);
            if (reportPending && vmtr::ExitAfterFirstPaintAsked()) {
                reportPending = false;
                vmtr::ReportFirstPaint(window);
            }
            return 0;
        case WM_CLOSE: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSW form{};
    form.lpfnWndProc = Proc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = L"BareWindow";
    RegisterClassW(&form);
    RECT size = {0, 0, 632, 406};
    AdjustWindowRectEx(&size, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const HWND window = CreateWindowExW(0, L"BareWindow", L"Конфигуратор ВМТ-Р версия 2.0", WS_OVERLAPPEDWINDOW, 207, 182,
                                       size.right - size.left, size.bottom - size.top, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
