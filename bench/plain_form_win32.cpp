// The peer of vmtr-config.exe's start-up under Wine: the same form in
// plain Win32, with no logic, built from the same layout — the same group
// boxes, bold labels, editable drop-down boxes with their items (each
// showing its start item), buttons, memo and a progress bar, in the same
// fonts, each made where it stands, with the same manifest: what Windows
// (or Wine) charges for this form. Built with VMTR_BARE_WINDOW
// (bare_window_win32.exe), the window alone, empty: what any window costs.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/layout.h"
#include "os/wide.h"
#include "win32/controls.h"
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

#ifndef VMTR_BARE_WINDOW
struct Made {
    const wchar_t* windowClass;
    DWORD style, exStyle;
};

Made ClassOf(const vmtr::Control& c) {
    switch (c.kind) {
        case vmtr::ControlKind::Group: return {WC_BUTTONW, BS_GROUPBOX, 0};
        case vmtr::ControlKind::Label: return {WC_STATICW, SS_LEFT, 0};
        case vmtr::ControlKind::Box: return {WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
        case vmtr::ControlKind::Button: return {WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0};
        case vmtr::ControlKind::Memo:
            return {WC_EDITW, WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE};
        case vmtr::ControlKind::Gauge: return {PROGRESS_CLASSW, 0, 0};
        case vmtr::ControlKind::Edit: return {WC_EDITW, 0, WS_EX_CLIENTEDGE};
        case vmtr::ControlKind::Status: return {WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
    }
    return {WC_STATICW, 0, 0};
}

// Each control where the layout puts it, a label as big as its text, a
// combo box reaching down over its list; the groups last, beneath what
// they hold, an inner one before its outer one.
void BuildForm(HWND window, HINSTANCE instance, UINT dpi, const vmtr::Fonts& fonts) {
    const vmtr::WindowLayout& layout = vmtr::MainWindowLayout();
    std::vector<size_t> order(layout.controls.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto rank = [&](size_t i) {
            return layout.controls[i].kind == vmtr::ControlKind::Group ? 1 + 10 - vmtr::Depth(layout, i) : 0;
        };
        return rank(a) < rank(b);
    });
    const HDC measure = CreateCompatibleDC(nullptr);
    for (size_t i : order) {
        const vmtr::Control& c = layout.controls[i];
        const vmtr::Rect at = vmtr::InWindow(layout, i);
        const HFONT font = fonts.Of(c);
        const std::wstring caption = vmtr::Wide(c.caption);
        int width = vmtr::Scaled(at.width, dpi), height = vmtr::Scaled(at.height, dpi);
        if (c.kind == vmtr::ControlKind::Label) {
            SelectObject(measure, font);
            SIZE text;
            GetTextExtentPoint32W(measure, caption.c_str(), static_cast<int>(caption.size()), &text);
            width = text.cx;
            height = text.cy;
        }
        if (c.kind == vmtr::ControlKind::Box) height += vmtr::Scaled(160, dpi);
        const Made made = ClassOf(c);
        const HWND control =
            CreateWindowExW(made.exStyle, made.windowClass, caption.c_str(),
                            WS_CHILD | WS_CLIPSIBLINGS | made.style | (c.visible ? WS_VISIBLE : 0) | (c.enabled ? 0 : WS_DISABLED), vmtr::Scaled(at.left, dpi),
                            vmtr::Scaled(at.top, dpi), width, height, window, nullptr, instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (c.kind != vmtr::ControlKind::Box) continue;
        for (const std::string& item : c.items)
            SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(vmtr::Wide(item).c_str()));
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(c.startItem), 0);
    }
    DeleteDC(measure);
}

#endif

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
#ifndef VMTR_BARE_WINDOW
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
#endif
    WNDCLASSW form{};
    form.lpfnWndProc = Proc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = L"PlainForm";
    RegisterClassW(&form);
    const vmtr::WindowLayout& layout = vmtr::MainWindowLayout();
    const HWND window = CreateWindowExW(0, L"PlainForm", vmtr::Wide(layout.title).c_str(), WS_OVERLAPPEDWINDOW,
                                       layout.at.left, layout.at.top, 0, 0, nullptr, nullptr, instance, nullptr);
    const UINT dpi = vmtr::DpiOf(window);
    RECT size = {0, 0, vmtr::Scaled(layout.at.width, dpi), vmtr::Scaled(layout.at.height, dpi)};
    AdjustWindowRectEx(&size, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(window, nullptr, 0, 0, size.right - size.left, size.bottom - size.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
#ifndef VMTR_BARE_WINDOW
    const vmtr::Fonts fonts(dpi);
    BuildForm(window, instance, dpi, fonts);
#endif
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
