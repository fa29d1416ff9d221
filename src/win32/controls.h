// The Win32 controls of the configurator's windows, and what they share:
// the fonts at a given resolution, the controls of a layout (app/layout.h)
// made and placed at that resolution, and the progress gauge, which
// Windows does not have in this form.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/layout.h"

namespace vmtr {

// Pixels at 96 dpi to pixels at `dpi`.
inline int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The resolution a window is shown at: its monitor's where Windows tells
// (Windows 10 and later), the system's otherwise.
UINT DpiOf(HWND window);

// The windows' fonts at one resolution, 8 points: the window's font
// ("Microsoft Sans Serif", Windows' own successor of "MS Sans Serif"), the
// labels' bold font in a face that has bold letters of its own at that
// size (Tahoma on Windows, where the window's font is only thickened;
// under Wine Tahoma up to 13 pixels, DejaVu Sans above), and "Courier New"
// for the memo.
class Fonts {
public:
    explicit Fonts(UINT dpi);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    HFONT Normal() const { return normal_; }
    HFONT Bold() const { return bold_; }
    HFONT Memo() const { return memo_; }
    // The font a control of the layout draws its text in.
    HFONT Of(const Control& control) const;

private:
    HFONT normal_, bold_, memo_;
};

// A control of a window, as made from its layout.
struct Placed {
    HWND hwnd;
    const Control* control;
    Rect inWindow;  // at 96 dpi, in the window's client area
};

// Control identifiers: a box's is kFirstBoxId + its number, a button's
// kFirstCommandId + its Command; the no-answer window's "OK" is IDOK.
inline constexpr int kFirstBoxId = 1000;
inline constexpr int kFirstCommandId = 2000;
inline constexpr int kMemoId = 3000;

// Makes every control of `layout` in `window` where it stands at `dpi`,
// with its font, text and items (a box showing its start item), in the
// layout's order. They are made in the keyboard's order, which Tab follows,
// each label right before the control it names (a screen reader takes it
// as that control's name, and its access key gives that control the
// focus), and the groups last, each inside another before it: a group lies
// beneath what it holds, and one made later would lie beneath its outer
// group and be clipped away.
std::vector<Placed> MakeControls(HWND window, HINSTANCE instance, const WindowLayout& layout, UINT dpi,
                                 const Fonts& fonts);

// Places every control again at `dpi` in `fonts` (the resolution changed).
void PlaceAll(const std::vector<Placed>& controls, UINT dpi, const Fonts& fonts);
// A box that grows with its text (Growth::WithText) made as wide as the
// text its edit line holds now needs, within its layout's bounds.
void FitBoxToText(const Placed& box, UINT dpi);

// The size a text takes in a font.
SIZE TextSize(HWND window, HFONT font, const std::wstring& text);
std::wstring WindowText(HWND window);

// The gauge G_Prog: a horizontal bar with a single border, a navy bar on
// white and the percentage written on it. Windows' own progress bar
// (msctls_progress32) drawn so: a screen reader finds a progress bar and
// its value there.
class Gauge {
public:
    static constexpr const wchar_t* ClassName = PROGRESS_CLASSW;
    // Draws in `hwnd`, a progress bar, in `font`.
    Gauge(HWND hwnd, HFONT font);
    HWND Handle() const { return hwnd_; }
    int Progress() const { return progress_; }
    int MaxValue() const { return maxValue_; }
    int PercentDone() const { return percent_; }
    // `done` of `total` filled, `percent` written.
    void SetProgress(int done, int total, int percent);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc) const;

    HWND hwnd_;
    WNDPROC base_;  // the progress bar's own procedure
    int maxValue_ = 0;
    int progress_ = 0;
    int percent_ = 0;
};

}  // namespace vmtr
