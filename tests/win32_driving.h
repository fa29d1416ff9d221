// Driving a Win32 window from a test as Windows delivers an operator's keys:
// through the message loop, which makes the characters and runs the
// window's handlers. Shared by the window's test programs.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>

#include "win32/controls.h"
#include "win32/forms.h"

// Runs the window's messages until none is waiting.
inline void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) vmtr::DispatchWindowMessage(message);
}

// Runs messages until `done` holds, or `seconds` pass.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 15) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    return true;
}

inline HWND EditOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndItem;
}

inline std::wstring Text(HWND control) { return vmtr::WindowText(control); }

// A key as the keyboard delivers it: down and up through the message loop,
// which makes its character; Ctrl and Shift held meanwhile.
// `extended`: the key of the keypad (its Enter) or the arrows' block.
inline void PressKey(HWND target, UINT key, bool ctrl = false, bool shift = false, bool extended = false) {
    BYTE state[256];
    GetKeyboardState(state);
    BYTE held[256];
    std::copy(std::begin(state), std::end(state), held);
    held[VK_CONTROL] = held[VK_LCONTROL] = ctrl ? 0x80 : 0;
    held[VK_SHIFT] = held[VK_LSHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(held);
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16 | (extended ? 1 << 24 : 0);
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    Pump();
    PostMessageW(target, WM_KEYUP, key, scan | 1 | (3u << 30));
    Pump();
    SetKeyboardState(state);
}

// Typing into a box as the operator does: into its edit line, the whole
// text selected first.
inline void TypeInto(HWND combo, const std::wstring& keys, bool selectAll = true) {
    const HWND edit = EditOf(combo);
    SetFocus(combo);
    if (selectAll) SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : keys) {
        PostMessageW(edit, WM_CHAR, c, 1);
        Pump();
    }
}

// The control that holds the keyboard focus (a combo box for its edit line).
inline HWND FocusedControl() {
    const HWND focus = GetFocus();
    wchar_t name[32] = L"";
    GetClassNameW(GetParent(focus), name, 32);
    return lstrcmpiW(name, WC_COMBOBOXW) == 0 ? GetParent(focus) : focus;
}

// Where a control stands in its window's client area.
inline RECT Placement(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}
