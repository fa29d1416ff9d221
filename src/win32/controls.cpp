#include "win32/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <tuple>

#include "os/wide.h"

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

// Windows has "Microsoft Sans Serif", the successor of "MS Sans Serif".
// Where it lacks it (Wine), the system's dialog font stands in: for a name
// it lacks, Wine would take Liberation Sans, and its text layout crashed on
// Cyrillic texts in it.
const wchar_t* WindowFace() {
    static const wchar_t* face = HasFontFamily(L"Microsoft Sans Serif") ? L"Microsoft Sans Serif" : L"MS Shell Dlg 2";
    return face;
}

// The ink of `text` drawn in `font`: how dark it comes out, in grey levels.
long Ink(HFONT font, const wchar_t* text) {
    constexpr int kSide = 64;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const HGDIOBJ oldFont = SelectObject(dc, font);
    const RECT all = {0, 0, kSide, kSide};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, text, lstrlenW(text));
    GdiFlush();
    long ink = 0;
    for (int i = 0; i < kSide * kSide; ++i) ink += 255 - (static_cast<const DWORD*>(bits)[i] & 0xFF);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return ink;
}

// Whether a face draws the labels' letters and figures in bold of their
// own at `dpi`, each markedly darker than its regular ones. Wine's Tahoma
// Bold has some of them only as bitmaps, up to 13 pixels; else it draws
// Tahoma's regular letters at the bold letters' spacing.
bool DrawsBold(const wchar_t* face, UINT dpi) {
    const HFONT regular = MakeFont(dpi, face, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
    const HFONT bold = MakeFont(dpi, face, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
    bool drawsBold = true;
    for (const wchar_t* sample : {L"Нжя", L"0189", L"ABDF"})
        drawsBold = drawsBold && Ink(bold, sample) * 4 > Ink(regular, sample) * 5;
    DeleteObject(regular);
    DeleteObject(bold);
    return drawsBold;
}

// The labels' face at `dpi`: one with a bold face of its own there.
// Windows has Tahoma Bold at every size ("Microsoft Sans Serif" has no
// bold: Windows only thickens it); under Wine, where Tahoma is bold only
// at the smaller sizes, Debian's DejaVu Sans stands in above them.
const wchar_t* LabelFace(UINT dpi) {
    for (const wchar_t* face : {L"Tahoma", L"Segoe UI", L"DejaVu Sans", L"Liberation Sans"})
        if (HasFontFamily(face) && DrawsBold(face, dpi)) return face;
    return WindowFace();
}

}  // namespace

Fonts::Fonts(UINT dpi)
    : normal_(MakeFont(dpi, WindowFace(), FW_NORMAL, VARIABLE_PITCH | FF_SWISS)),
      bold_(MakeFont(dpi, LabelFace(dpi), FW_BOLD, VARIABLE_PITCH | FF_SWISS)),
      memo_(MakeFont(dpi, L"Courier New", FW_NORMAL, FIXED_PITCH | FF_MODERN)) {}

Fonts::~Fonts() {
    DeleteObject(normal_);
    DeleteObject(bold_);
    DeleteObject(memo_);
}

HFONT Fonts::Of(const Control& control) const {
    if (control.kind == ControlKind::Memo) return memo_;
    return control.bold ? bold_ : normal_;
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

namespace {

// `prefix`: an '&' marks an access key, and takes no room.
SIZE MeasuredSize(HDC dc, HFONT font, const std::wstring& text, bool prefix = false) {
    const HGDIOBJ old = SelectObject(dc, font);
    RECT r{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | (prefix ? 0 : DT_NOPREFIX));
    SelectObject(dc, old);
    return {r.right - r.left, r.bottom - r.top};
}

// A device context to measure texts in, for as long as it lives.
class Measure {
public:
    Measure() : dc_(CreateCompatibleDC(nullptr)) {}
    ~Measure() { DeleteDC(dc_); }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    SIZE Of(HFONT font, const std::string& utf8, bool prefix = false) const {
        return MeasuredSize(dc_, font, Wide(utf8), prefix);
    }

private:
    HDC dc_;
};

struct Kind {
    const wchar_t* windowClass;
    DWORD style, exStyle;
};

Kind KindOf(const Control& control) {
    const DWORD tab = control.tab >= 0 ? WS_TABSTOP : 0;
    switch (control.kind) {
        case ControlKind::Group: return {WC_BUTTONW, BS_GROUPBOX, 0};
        // A label's access key ("&Кодировка") underlines its letter and
        // gives the next control, the one it names, the focus.
        case ControlKind::Label:
            return {WC_STATICW, static_cast<DWORD>(SS_LEFT | (AccessKey(control.caption).empty() ? SS_NOPREFIX : 0)), 0};
        case ControlKind::Box: return {WC_COMBOBOXW, tab | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
        case ControlKind::Button:
            return {WC_BUTTONW, tab | (control.command == Command::CloseNoAnswer ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0};
        case ControlKind::Memo:
            // Wrapped at the memo's width.
            return {WC_EDITW, tab | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE};
        case ControlKind::Gauge: return {Gauge::ClassName, 0, 0};
        case ControlKind::Edit: return {WC_EDITW, tab, WS_EX_CLIENTEDGE};
        case ControlKind::Status: return {WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0};
    }
    return {WC_STATICW, 0, 0};
}

int IdOf(const Control& control) {
    if (control.kind == ControlKind::Box) return kFirstBoxId + control.box;
    if (control.kind == ControlKind::Memo) return kMemoId;
    if (control.command == Command::CloseNoAnswer) return IDOK;
    if (control.kind == ControlKind::Button) return kFirstCommandId + static_cast<int>(control.command);
    return 0;
}

// Where a control stands at `dpi`: its layout rectangle scaled, a label as
// big as its text, a button widened to its caption where it may grow. A
// combo box's window reaches down over its dropped list.
RECT Where(const Placed& placed, UINT dpi, const Measure& measure, const Fonts& fonts) {
    const Control& c = *placed.control;
    const Rect at = placed.inWindow;
    const Rect scaled = {Scaled(at.left, dpi), Scaled(at.top, dpi), Scaled(at.width, dpi), Scaled(at.height, dpi)};
    SIZE content{};
    if (c.growth != Growth::None && (c.kind == ControlKind::Label || c.kind == ControlKind::Button)) {
        content = measure.Of(fonts.Of(c), c.caption, !AccessKey(c.caption).empty());
        // A button's caption keeps clear of its frame and focus rectangle.
        if (c.kind == ControlKind::Button) content.cx += 2 * GetSystemMetrics(SM_CXEDGE) + Scaled(6, dpi);
    }
    const Rect r = Grown(scaled, c.growth, content.cx, content.cy);
    const int height = c.kind == ControlKind::Box ? r.height + Scaled(160, dpi) : r.height;
    return {r.left, r.top, r.left + r.width, r.top + height};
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

// A box as the layout wants it once its font is set: closed at its
// height, its edit line keeping only a pixel beside its text, so that the
// longer items show whole, and, where it may grow, wide enough for its
// longest item.
void FitComboBox(const Placed& placed, UINT dpi, const Measure& measure, HFONT font) {
    const HWND combo = placed.hwnd;
    SizeComboBox(combo, Scaled(placed.inWindow.height, dpi));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info) || !info.hwndItem) return;
    const int margin = Scaled(1, dpi);
    SendMessageW(info.hwndItem, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(margin, margin));
    if (placed.control->growth == Growth::None) return;
    int longest = 0;
    for (const std::string& item : placed.control->items) longest = std::max<int>(longest, measure.Of(font, item).cx);
    const int room = info.rcItem.right - info.rcItem.left - 2 * margin;
    if (longest <= room) return;
    RECT box;
    GetWindowRect(combo, &box);
    SetWindowPos(combo, nullptr, 0, 0, box.right - box.left + longest - room, box.bottom - box.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The order in which a window's controls are made (see MakeControls): by
// the keyboard's order, a label right before the control it names.
std::vector<size_t> MakingOrder(const WindowLayout& layout) {
    std::vector<size_t> order(layout.controls.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto rank = [&](size_t i) {
        const Control& c = layout.controls[i];
        if (c.kind == ControlKind::Group) return std::tuple(1, -Depth(layout, i), 0);
        if (c.buddy >= 0) return std::tuple(0, layout.controls[static_cast<size_t>(c.buddy)].tab, 0);
        return std::tuple(0, c.tab, 1);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
    return order;
}

}  // namespace

SIZE TextSize(HWND window, HFONT font, const std::wstring& text) {
    const HDC dc = GetDC(window);
    const SIZE size = MeasuredSize(dc, font, text);
    ReleaseDC(window, dc);
    return size;
}

std::vector<Placed> MakeControls(HWND window, HINSTANCE instance, const WindowLayout& layout, UINT dpi,
                                 const Fonts& fonts) {
    std::vector<Placed> placed(layout.controls.size());
    const Measure measure;
    for (size_t i : MakingOrder(layout)) {
        const Control& c = layout.controls[i];
        Placed& p = placed[i];
        p = {nullptr, &c, InWindow(layout, i)};
        const Kind kind = KindOf(c);
        const RECT at = Where(p, dpi, measure, fonts);
        const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style | (c.visible ? WS_VISIBLE : 0) |
                            (c.enabled ? 0 : WS_DISABLED);
        p.hwnd = CreateWindowExW(kind.exStyle, kind.windowClass, Wide(c.caption).c_str(), style, at.left, at.top,
                                 at.right - at.left, at.bottom - at.top, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdOf(c))), instance, nullptr);
        SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.Of(c)), FALSE);
        if (c.kind != ControlKind::Box) continue;
        for (const std::string& item : c.items)
            SendMessageW(p.hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
        // Shown from the start: selecting it later, once every control is
        // there, costs Wine more.
        if (c.startItem >= 0) SendMessageW(p.hwnd, CB_SETCURSEL, static_cast<WPARAM>(c.startItem), 0);
        FitComboBox(p, dpi, measure, fonts.Of(c));
    }
    return placed;
}

void PlaceAll(const std::vector<Placed>& controls, UINT dpi, const Fonts& fonts) {
    const Measure measure;
    for (const Placed& p : controls) {
        SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.Of(*p.control)), FALSE);
        const RECT at = Where(p, dpi, measure, fonts);
        SetWindowPos(p.hwnd, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (p.control->kind == ControlKind::Box) FitComboBox(p, dpi, measure, fonts.Of(*p.control));
        if (p.control->growth == Growth::WithText) FitBoxToText(p, dpi);
        InvalidateRect(p.hwnd, nullptr, TRUE);
    }
}

void FitBoxToText(const Placed& box, UINT dpi) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(box.hwnd, &info) || !info.hwndItem) return;
    RECT now, field;
    GetWindowRect(box.hwnd, &now);
    GetClientRect(info.hwndItem, &field);
    // What lies around the edit line's text: the box's frame and button, the
    // line's margins, and room for the caret.
    const LRESULT margins = SendMessageW(info.hwndItem, EM_GETMARGINS, 0, 0);
    const int around = (now.right - now.left) - field.right + LOWORD(margins) + HIWORD(margins) + Scaled(3, dpi);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(box.hwnd, WM_GETFONT, 0, 0));
    const int text = TextSize(info.hwndItem, font, WindowText(info.hwndItem)).cx;
    const Rect at = box.inWindow;
    const Rect r = Grown({0, 0, Scaled(at.width, dpi), 0}, Growth::WithText, text + around, 0,
                         Scaled(box.control->widest, dpi));
    if (r.width == now.right - now.left) return;
    // Its window reaches down over its list, whose height it keeps.
    SetWindowPos(box.hwnd, nullptr, 0, 0, r.width, Scaled(at.height + 160, dpi), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The edit line scrolled its text as it was typed past its old width:
    // back to its start, the selection and caret as they were.
    DWORD from = 0, to = 0;
    SendMessageW(info.hwndItem, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    SendMessageW(info.hwndItem, EM_SETSEL, 0, 0);
    SendMessageW(info.hwndItem, EM_SCROLLCARET, 0, 0);
    SendMessageW(info.hwndItem, EM_SETSEL, from, to);
    InvalidateRect(box.hwnd, nullptr, TRUE);
}

// ------------------------------------------------------------------- gauge

Gauge::Gauge(HWND hwnd, HFONT font)
    : hwnd_(hwnd), base_(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC))) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void Gauge::SetProgress(int done, int total, int percent) {
    if (done == progress_ && total == maxValue_ && percent == percent_) return;
    progress_ = done;
    maxValue_ = total;
    percent_ = percent;
    // The progress bar's own range and place, which a screen reader reads.
    CallWindowProcW(base_, hwnd_, PBM_SETRANGE32, 0, total);
    CallWindowProcW(base_, hwnd_, PBM_SETPOS, static_cast<WPARAM>(done), 0);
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
            gauge->Paint(dc);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:  // drawn into another's device context
            gauge->Paint(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_TIMER:
            // The themed bar's glow, which this drawing has not: no timer
            // wakes the window for it.
            KillTimer(hwnd, wParam);
            return 0;
        case WM_NCDESTROY: {
            RemovePropW(hwnd, L"font");
            const WNDPROC base = gauge->base_;
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
            return CallWindowProcW(base, hwnd, message, wParam, lParam);
        }
    }
    return CallWindowProcW(gauge->base_, hwnd, message, wParam, lParam);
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
    const std::wstring text = std::to_wstring(percent_) + L"%";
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
