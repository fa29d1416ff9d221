#include "win32/controls.h"

#include <commctrl.h>

namespace vmtr {

UINT DpiOf(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) return getDpiForWindow(window);
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

namespace {

// Whether the system has a font family of that very name (a substitute
// does not count).
bool HasFontFamily(const wchar_t* face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    const HDC screen = GetDC(nullptr);
    bool found = false;
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            return font == nullptr;  // one is enough
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

HFONT MakeFont(UINT dpi, const wchar_t* face, int weight, BYTE pitchAndFamily) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(8, static_cast<int>(dpi), 72);  // 8 points: 11 pixels at 96 dpi
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfPitchAndFamily = pitchAndFamily;
    wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

}  // namespace

// Windows has "Microsoft Sans Serif", the successor of "MS Sans Serif".
// Where it lacks it (Wine), the system's dialog font stands in: for a name
// it lacks, Wine would take Liberation Sans, and its text layout crashed on
// Cyrillic texts in it.
const wchar_t* WindowFace() {
    static const wchar_t* face = HasFontFamily(L"Microsoft Sans Serif") ? L"Microsoft Sans Serif" : L"MS Shell Dlg 2";
    return face;
}

Fonts::Fonts(UINT dpi)
    : normal_(MakeFont(dpi, WindowFace(), FW_NORMAL, VARIABLE_PITCH | FF_SWISS)),
      bold_(MakeFont(dpi, WindowFace(), FW_BOLD, VARIABLE_PITCH | FF_SWISS)),
      memo_(MakeFont(dpi, L"Courier New", FW_NORMAL, FIXED_PITCH | FF_MODERN)) {}

Fonts::~Fonts() {
    DeleteObject(normal_);
    DeleteObject(bold_);
    DeleteObject(memo_);
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

SIZE TextSize(HWND window, HFONT font, const std::wstring& text) {
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, font);
    RECT r{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return {r.right - r.left, r.bottom - r.top};
}

namespace {

bool IsComboBox(HWND window) {
    wchar_t name[32];
    GetClassNameW(window, name, 32);
    return lstrcmpiW(name, WC_COMBOBOXW) == 0;
}

HFONT FontOf(const Fonts& fonts, FontKind kind) {
    switch (kind) {
        case FontKind::Bold: return fonts.Bold();
        case FontKind::Memo: return fonts.Memo();
        default: return fonts.Normal();
    }
}

// A closed combo box is as high as its edit field and a border above and
// below; its window's height given, the rest is the dropped list's.
void SizeComboBox(HWND combo, int height) {
    for (int tries = 0; tries < 4; ++tries) {
        RECT box;
        GetWindowRect(combo, &box);
        const int off = height - (box.bottom - box.top);
        if (off == 0) return;
        const auto field = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field + off);
    }
}

// The edit line of a narrow box keeps only a pixel beside its text, so that
// the longer items show whole.
void NarrowEditMargins(HWND combo, UINT dpi) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info) || !info.hwndItem) return;
    const int margin = Scaled(1, dpi);
    SendMessageW(info.hwndItem, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(margin, margin));
}

}  // namespace

void PlaceAll(const std::vector<Placed>& controls, UINT dpi, const Fonts& fonts) {
    for (const Placed& c : controls) {
        const HFONT font = FontOf(fonts, c.font);
        SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        int width = Scaled(c.at96.right - c.at96.left, dpi);
        int height = Scaled(c.at96.bottom - c.at96.top, dpi);
        if (c.fitsText) {
            const SIZE text = TextSize(c.hwnd, font, WindowText(c.hwnd));
            width = text.cx;
            height = text.cy;
        }
        const bool combo = IsComboBox(c.hwnd);
        // A combo box's window reaches down over its dropped list.
        const int windowHeight = combo ? height + Scaled(160, dpi) : height;
        SetWindowPos(c.hwnd, nullptr, Scaled(c.at96.left, dpi), Scaled(c.at96.top, dpi), width, windowHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (combo) {
            SizeComboBox(c.hwnd, height);
            NarrowEditMargins(c.hwnd, dpi);
        }
        InvalidateRect(c.hwnd, nullptr, TRUE);
    }
}

// ------------------------------------------------------------------- gauge

void Gauge::Register(HINSTANCE instance) {
    WNDCLASSW gauge{};
    gauge.lpfnWndProc = Proc;
    gauge.hInstance = instance;
    gauge.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    gauge.lpszClassName = ClassName;
    RegisterClassW(&gauge);
}

Gauge::Gauge(HWND parent, HINSTANCE instance, int maxValue) : maxValue_(maxValue) {
    hwnd_ = CreateWindowExW(0, ClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                            instance, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void Gauge::SetProgress(int value) {
    if (value == progress_) return;
    progress_ = value;
    InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT CALLBACK Gauge::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* gauge = reinterpret_cast<const Gauge*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_SETFONT:
            SetPropW(hwnd, L"font", reinterpret_cast<HANDLE>(wParam));
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(GetPropW(hwnd, L"font"));
        case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(hwnd, &paint);
            if (gauge) gauge->Paint(dc);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:  // drawn into another's device context
            if (gauge) gauge->Paint(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_NCDESTROY: RemovePropW(hwnd, L"font"); break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Gauge::Paint(HDC dc) const {
    RECT all;
    GetClientRect(hwnd_, &all);
    // Drawn off screen first, so that the bar does not flicker as it grows.
    const HDC memory = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, all.right, all.bottom);
    const HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    const HBRUSH black = CreateSolidBrush(RGB(0, 0, 0)), white = CreateSolidBrush(RGB(255, 255, 255)),
                 navy = CreateSolidBrush(RGB(0, 0, 128));
    FillRect(memory, &all, black);  // the single border
    RECT inner = {1, 1, all.right - 1, all.bottom - 1};
    FillRect(memory, &inner, white);
    RECT bar = inner;
    bar.right = inner.left + (maxValue_ > 0 ? (inner.right - inner.left) * progress_ / maxValue_ : 0);
    FillRect(memory, &bar, navy);
    // The percentage: black on white, white on the bar.
    const std::wstring text = std::to_wstring(PercentDone()) + L"%";
    const HGDIOBJ oldFont = SelectObject(memory, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(0, 0, 0));
    DrawTextW(memory, text.c_str(), -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    const HRGN onBar = CreateRectRgnIndirect(&bar);
    SelectClipRgn(memory, onBar);
    SetTextColor(memory, RGB(255, 255, 255));
    DrawTextW(memory, text.c_str(), -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectClipRgn(memory, nullptr);
    DeleteObject(onBar);
    SelectObject(memory, oldFont);
    BitBlt(dc, 0, 0, all.right, all.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(white), static_cast<HGDIOBJ>(navy),
                      static_cast<HGDIOBJ>(bitmap)})
        DeleteObject(o);
    DeleteDC(memory);
}

}  // namespace vmtr
