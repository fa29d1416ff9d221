// The Win32 controls of the configurator's windows, and what they share:
// the fonts at a given resolution, the layout at 96 dpi scaled to it, and
// the progress gauge, which Windows does not have in this form.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vmtr {

// Pixels at 96 dpi to pixels at `dpi`.
inline int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The resolution a window is shown at: its monitor's where Windows tells
// (Windows 10 and later), the system's otherwise.
UINT DpiOf(HWND window);

// The windows' fonts at one resolution: the window's font, 8 points
// ("Microsoft Sans Serif", Windows' own successor of "MS Sans Serif"), its
// bold variant for labels, and "Courier New" of the same size for the memo.
class Fonts {
public:
    explicit Fonts(UINT dpi);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    HFONT Normal() const { return normal_; }
    HFONT Bold() const { return bold_; }
    HFONT Memo() const { return memo_; }

private:
    HFONT normal_, bold_, memo_;
};

enum class FontKind { Normal, Bold, Memo };

// A child window and where it stands at 96 dpi in its window's client area.
// A label's size follows its text.
struct Placed {
    HWND hwnd;
    RECT at96;  // left, top, right, bottom
    FontKind font = FontKind::Normal;
    bool fitsText = false;
};

// Places every control at `dpi` and gives it its font. A combo box's height
// is the height of its closed box; its list drops below it.
void PlaceAll(const std::vector<Placed>& controls, UINT dpi, const Fonts& fonts);

// The size a text takes in a font.
SIZE TextSize(HWND window, HFONT font, const std::wstring& text);
std::wstring WindowText(HWND window);

// The gauge G_Prog: a horizontal bar with a single border, a navy bar on
// white and the percentage of the range written on it.
class Gauge {
public:
    static constexpr wchar_t ClassName[] = L"TGauge";
    static void Register(HINSTANCE instance);
    // Made as a child of `parent`; the window is the gauge's.
    Gauge(HWND parent, HINSTANCE instance, int maxValue);
    HWND Handle() const { return hwnd_; }
    int Progress() const { return progress_; }
    int MaxValue() const { return maxValue_; }
    int PercentDone() const { return maxValue_ > 0 ? progress_ * 100 / maxValue_ : 0; }
    void SetProgress(int value);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc) const;

    HWND hwnd_ = nullptr;
    const int maxValue_;
    int progress_ = 0;
};

}  // namespace vmtr
