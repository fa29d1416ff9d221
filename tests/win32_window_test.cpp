// The configurator's Win32 window, driven through its messages as Windows
// delivers an operator's keys and clicks: what only the window shows (keys
// into the boxes' edit lines, Tab, geometry, fonts, painting, dialogs, the
// timer). The window's rules are tested without a window in app_test.cpp.
// Runs under Wine here, on a display (Xvfb); COM1 is a simulated device.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>

#include "cfgfile/config.h"
#include "test_files.h"
#include "test_text.h"
#include "win32/forms.h"
#include "os/wide.h"
#include "text/cp1251.h"
#include "win32_driving.h"
#include "window_scenarios.h"

using namespace vmtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rectangles compared and shown as left, top, width x height.
inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
}

namespace {

int Item(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
std::wstring Selected(HWND edit) {
    DWORD from = 0, to = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return Text(edit).substr(from, to - from);
}

HWND AfterTab(HWND from, bool shift = false) {
    SetFocus(from);
    PressKey(GetFocus(), VK_TAB, false, shift);
    return FocusedControl();
}

// A closed combo box's rectangle: a drop-down combo box's window is as
// high as the box closed; the list is a window of its own.
RECT ClosedPlacement(HWND combo) { return Placement(combo); }

RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

// Tells the window it now stands on a monitor of `dpi`, with the size
// Windows would suggest; returns that size.
RECT ShowAt(MainWindow& window, UINT dpi) {
    RECT outer;
    GetWindowRect(window.Handle(), &outer);
    RECT suggested = {outer.left, outer.top, outer.left + MulDiv(632, static_cast<int>(dpi), 96) + 16,
                      outer.top + MulDiv(MainWindowLayout().at.height, static_cast<int>(dpi), 96) + 40};
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    return suggested;
}

// The window on a fresh start with COM1 on a device inside the program, the
// error boxes it shows collected.
struct Window {
    std::vector<std::pair<std::wstring, std::wstring>> errors;
    NoAnswerWindow noAnswer{GetModuleHandleW(nullptr)};
    std::unique_ptr<MainWindow> form;

    explicit Window(const std::optional<std::string>& file = std::nullopt, SimBehaviour behaviour = {},
                    bool simulated = true) {
        ErrorBox = [this](HWND, const std::wstring& caption, const std::wstring& text) {
            errors.emplace_back(caption, text);
        };
        // Unsaved changes asked about are given up, as the window did without asking.
        SaveQuestionBox = [](HWND, const std::wstring&, const std::wstring&) { return ConfiguratorView::Answer::No; };
        form = std::make_unique<MainWindow>(noAnswer, GetModuleHandleW(nullptr), file,
                                            simulated ? std::optional(behaviour) : std::nullopt);
        ShowWindow(form->Handle(), SW_SHOW);
        SetForegroundWindow(form->Handle());
        Pump();
        // COM1 opens on a thread of its own.
        EXPECT_TRUE(PumpUntil([&] { return !form->Rules().Connecting(); }));
    }
    ~Window() {
        form.reset();
        Pump();
    }
    MainWindow* operator->() { return form.get(); }
    Configurator& Rules() { return form->Rules(); }
    SimDevice& Device() { return *form->Rules().SimulatedDevice(); }
    HWND Box(int b) { return form->Box(b); }
    HWND Kit(int channel) { return Box(box::Kit(channel)); }
    HWND Named(const std::string& name) { return form->Named(name); }
};

// A new path in the temporary folder; `name` is UTF-8.
fs::path Temp(const std::string& name) {
    return fs::temp_directory_path() / fs::path(u8"vmtr-win32-" + std::u8string(name.begin(), name.end()));
}


}  // namespace

// ----------------------------------------------------------------- layout

// Whether sibling `upper` lies above `lower`: it comes first in the z-order.
bool Above(HWND upper, HWND lower) {
    for (HWND next = GetWindow(upper, GW_HWNDNEXT); next; next = GetWindow(next, GW_HWNDNEXT))
        if (next == lower) return true;
    return false;
}

// ------------------------------------------------------------------ keys

TEST(Window, ArrowKeysAndTheListPickItems) {
    Window w;
    const HWND code = w.Box(box::Code);
    SetFocus(code);
    PressKey(EditOf(code), VK_DOWN);
    EXPECT_EQ(Text(code), L"AMI");
    EXPECT_EQ(w.Rules().BoxItem(box::Code), 1);
    PressKey(EditOf(code), VK_UP);
    EXPECT_EQ(w.Rules().BoxItem(box::Code), 0);

    // The port choice: its list is read again as it opens and is wide
    // enough for its longest item; picking the chosen item from it changes
    // nothing: the port stays open.
    const HWND connect = w.Box(box::Connect);
    const SerialLine* open = w.Rules().OpenPort();
    ASSERT_TRUE(open);
    SetFocus(connect);
    SendMessageW(connect, CB_SHOWDROPDOWN, TRUE, 0);
    Pump();
    ASSERT_GE(SendMessageW(connect, CB_GETCOUNT, 0, 0), 2);
    wchar_t item[64];
    SendMessageW(connect, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, L"COM2");
    EXPECT_GE(SendMessageW(connect, CB_GETDROPPEDWIDTH, 0, 0), Placement(connect).right - Placement(connect).left);
    EXPECT_EQ(Item(connect), 0);
    PressKey(EditOf(connect), VK_RETURN);
    EXPECT_FALSE(SendMessageW(connect, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(w.Rules().OpenPort(), open);
    EXPECT_EQ(Text(connect), L"COM1");

    // Typing the first letters of COM2 reopens the port only at the key
    // that completes to it: the one error box says COM2 is not there.
    TypeInto(connect, L"COM");
    EXPECT_EQ(w.Rules().OpenPort(), open);
    TypeInto(connect, L"2", false);
    EXPECT_EQ(Text(connect), L"COM2");
    ASSERT_TRUE(PumpUntil([&] { return !w.Rules().Connecting(); }));  // opened on a thread of its own
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_NE(Utf8(w.errors[0].second).find("port COM2"), std::string::npos) << Utf8(w.errors[0].second);
    PressKey(EditOf(connect), VK_UP);  // back to COM1, the device inside the program
    ASSERT_TRUE(PumpUntil([&] { return w.Rules().OpenPort() != nullptr; }));
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");
    EXPECT_EQ(w.errors.size(), 1u);
}

// A serial server's address typed into the port choice opens on Enter, and
// on leaving the box, over Winsock: refused here, as nothing listens on
// port 1. (The keys before the text began as an address reopened COM2,
// which is not there under Wine.)
TEST(Window, AnAddressTypedIntoThePortChoiceOpensWhenEntered) {
    Window w;
    const HWND connect = w.Box(box::Connect);
    TypeInto(connect, L"socket://127.0.0.1:1");
    w.errors.clear();
    PressKey(EditOf(connect), VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return !w.errors.empty(); }));  // opened on a thread of its own
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(Utf8(w.errors[0].second), "Error opening port socket://127.0.0.1:1: connection refused.");
    EXPECT_EQ(Text(connect), L"socket://127.0.0.1:1");

    TypeInto(connect, L"rfc2217://127.0.0.1:1");
    w.errors.clear();
    SetFocus(w.Named("B_Prog"));
    Pump();
    ASSERT_TRUE(PumpUntil([&] { return !w.errors.empty(); }));
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(Utf8(w.errors[0].second), "Error opening port rfc2217://127.0.0.1:1: connection refused.");
}

// --------------------------------------------------------- buttons, memo

TEST(Window, TheGaugeShowsProgressAsANavyBarWithItsPercentage) {
    Window w;
    w->ShowProgress(256, 512, 50);
    EXPECT_EQ(w->ProgressGauge().PercentDone(), 50);
    RECT r;
    GetClientRect(w->ProgressGauge().Handle(), &r);
    const HDC screen = GetDC(nullptr);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    SelectObject(dc, bitmap);
    SendMessageW(w->ProgressGauge().Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    EXPECT_EQ(GetPixel(dc, 0, r.bottom / 2), RGB(0, 0, 0));              // the border
    EXPECT_EQ(GetPixel(dc, 3, 2), RGB(0, 0, 128));                       // the bar
    EXPECT_EQ(GetPixel(dc, r.right - 3, 2), RGB(255, 255, 255));         // the rest
    // The percentage is written across the middle: both colours appear there.
    int navy = 0, white = 0, other = 0;
    for (int x = r.right / 2 - 12; x < r.right / 2 + 12; ++x)
        for (int y = 3; y < r.bottom - 3; ++y) {
            const COLORREF c = GetPixel(dc, x, y);
            (c == RGB(0, 0, 128) ? navy : c == RGB(255, 255, 255) ? white : other) += 1;
        }
    EXPECT_GT(navy, 0);
    EXPECT_GT(white, 0);
    EXPECT_GT(other, 0);  // the figures' strokes, black and white over navy
    DeleteDC(dc);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
}

// ------------------------------------------------ fonts, texts, resolution

namespace {

LOGFONTW FontOf(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

// The face GDI chose for a control's font.
std::wstring ChosenFace(HWND control) {
    const HDC dc = GetDC(control);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE];
    GetTextFaceW(dc, LF_FACESIZE, face);
    ReleaseDC(control, dc);
    return face;
}

// How dark a text comes out in a font, in grey levels.
long Ink(const LOGFONTW& wanted, const std::wstring& text) {
    constexpr int kWidth = 400, kHeight = 60;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HFONT font = CreateFontIndirectW(&wanted);
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    RECT all = {0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TextOutW(dc, 2, 2, text.c_str(), static_cast<int>(text.size()));
    GdiFlush();
    long ink = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) ink += 255 - static_cast<long>(static_cast<const DWORD*>(bits)[i] & 0xFF);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
    return ink;
}

int TextWidth(HWND control, const std::wstring& text) {
    return TextSize(control, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), text).cx;
}

}  // namespace

TEST(Window, FontsAreTheWindowsOwn) {
    Window w;
    const LOGFONTW window = FontOf(w.Box(box::Code)), label = FontOf(w.Named("Label39")), memo = FontOf(w->Memo());
    EXPECT_EQ(window.lfHeight, -11);  // 8 points at 96 dpi
    EXPECT_EQ(window.lfWeight, FW_NORMAL);
    EXPECT_EQ(label.lfWeight, FW_BOLD);
    EXPECT_EQ(label.lfHeight, -11);
    EXPECT_EQ(std::wstring(memo.lfFaceName), L"Courier New");
    EXPECT_EQ(memo.lfHeight, -11);
    // "Microsoft Sans Serif" where the system has it; Wine has not.
    const std::wstring chosen = ChosenFace(w.Box(box::Code));
    std::printf("the window's font: %s, the memo's: %s\n", Utf8(chosen).c_str(),
                Utf8(ChosenFace(w->Memo())).c_str());
    // "Microsoft Sans Serif" where the system has it; else (Wine) the
    // system's dialog font.
    if (chosen != L"Microsoft Sans Serif") {
        EXPECT_EQ(std::wstring(window.lfFaceName), L"MS Shell Dlg 2");
    }
    for (HWND control : {w.Named("B_Load"), w.Named("GB_E1"), w.Kit(3), w->ProgressGauge().Handle(), w.noAnswer.Named("Label1")})
        EXPECT_EQ(FontOf(control).lfHeight, -11);

    // The labels are bold at every resolution: drawn darker than the same
    // face's regular letters (Wine's Tahoma Bold, above 13 pixels, draws
    // its regular ones at the bold spacing).
    for (UINT dpi : {96u, 120u, 144u, 96u}) {
        ShowAt(*w.form, dpi);
        for (const Control& c : MainWindowLayout().controls) {
            if (c.kind != ControlKind::Label || !c.visible) continue;
            const HWND label = w.Named(c.name);
            LOGFONTW bold = FontOf(label), regular = bold;
            regular.lfWeight = FW_NORMAL;
            const double darker =
                static_cast<double>(Ink(bold, Text(label))) / static_cast<double>(Ink(regular, Text(label)));
            EXPECT_GT(darker, 1.15) << c.name << " at " << dpi << " dpi in " << Utf8(ChosenFace(label));
        }
        std::printf("labels at %u dpi: %s\n", dpi, Utf8(ChosenFace(w.Named("Label39"))).c_str());
    }
}

namespace {

bool Overlap(const RECT& a, const RECT& b) {
    RECT overlap;
    return IntersectRect(&overlap, &a, &b) != FALSE;
}

// Every text of control `i` fits it as it stands, measured in the fonts
// the window draws with; a control that grew to its text runs into no
// neighbour and stays inside its group.
void ExpectTextFits(HWND window, const WindowLayout& layout, size_t i, const std::function<HWND(const std::string&)>& named,
                    UINT dpi) {
    const int buttonMargin = GetSystemMetrics(SM_CXEDGE);  // the button's frame
    const Control& c = layout.controls[i];
    const HWND control = named(c.name);
    if (!c.visible) return;
    const std::string where = c.name + " at " + std::to_string(dpi) + " dpi";
    RECT inside;
    GetClientRect(control, &inside);
    switch (c.kind) {
        case ControlKind::Box: {
            const HWND edit = EditOf(control);
            RECT field;
            GetClientRect(edit, &field);
            const LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
            const int room = field.right - LOWORD(margins) - HIWORD(margins);
            for (const std::string& item : c.items) EXPECT_LE(TextWidth(edit, Wide(item)), room) << where << " " << item;
            break;
        }
        case ControlKind::Button:
            // An access key's '&' is not drawn: it underlines its letter.
            EXPECT_LE(TextWidth(control, Wide(CaptionText(Utf8(Text(control))))), inside.right - 2 * buttonMargin) << where;
            break;
        case ControlKind::Label: {
            const SIZE text = TextSize(control, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)),
                                       Wide(CaptionText(Utf8(Text(control)))));
            EXPECT_GE(inside.right, text.cx) << where;
            EXPECT_GE(inside.bottom, text.cy) << where;
            break;
        }
        case ControlKind::Group: EXPECT_LE(TextWidth(control, Text(control)) + 16, inside.right) << where; break;
        default: break;
    }
    if (c.growth == Growth::None || c.kind == ControlKind::Group) return;
    const RECT at = Placement(control);
    if (c.parent >= 0) {
        RECT group = Placement(named(layout.controls[static_cast<size_t>(c.parent)].name));
        InflateRect(&group, -Scaled(2, dpi), -Scaled(2, dpi));  // its frame
        RECT within;
        EXPECT_TRUE(IntersectRect(&within, &at, &group) && EqualRect(&within, &at)) << where << " leaves its group";
    } else {
        RECT client;
        GetClientRect(window, &client);
        EXPECT_LE(at.right, client.right) << where;
    }
    for (const Control& other : layout.controls) {
        if (&other == &c || !other.visible || other.kind == ControlKind::Group) continue;
        // A combo box's window reaches over its dropped list: its closed box counts.
        EXPECT_FALSE(Overlap(at, Placement(named(other.name)))) << where << " runs into " << other.name;
    }
}

}  // namespace

// Drawn at each monitor's resolution: told of another, the window scales
// its layout and fonts and takes the size Windows suggests.
TEST(Window, ScalesToTheMonitorsResolution) {
    Window w;
    struct Case {
        const char* name;
        HWND control;
        RECT at96;
    };
    const Case cases[] = {
        {"GB_Analog", w.Named("GB_Analog"), At(232, 8, 393, 297)},
        {"B_IKVK", w.Named("B_IKVK"), At(232 + 136, 8 + 240, 49, 25)},
        {"M_Extra", w->Memo(), At(240, 328, 377, 65)},
        {"G_Prog", w->ProgressGauge().Handle(), At(8, 384, 145, 17)},
    };
    for (UINT dpi : {144u, 120u, 96u}) {
        const RECT suggested = ShowAt(*w.form, dpi);
        EXPECT_EQ(w->Dpi(), dpi);
        const auto scaled = [dpi](const RECT& r) {
            const auto s = [dpi](long v) { return std::lround(v * static_cast<double>(dpi) / 96.0); };
            return RECT{s(r.left), s(r.top), s(r.left) + s(r.right - r.left), s(r.top) + s(r.bottom - r.top)};
        };
        for (const Case& c : cases) EXPECT_EQ(Placement(c.control), scaled(c.at96)) << c.name << " at " << dpi;
        // A command may widen to its caption, from where it stands.
        const RECT prog = Placement(w.Named("B_Prog")), wantProg = scaled(At(8, 352, 145, 25));
        EXPECT_EQ(prog.left, wantProg.left);
        EXPECT_EQ(prog.top, wantProg.top);
        EXPECT_EQ(prog.bottom, wantProg.bottom);
        EXPECT_GE(prog.right, wantProg.right);
        // A combo box keeps its field a little above its font's height: at
        // 120 and 144 dpi Wine's is 2 pixels taller than the layout's.
        const RECT kit = ClosedPlacement(w.Kit(9)), want = scaled(At(232 + 104 + 32, 24 + 16 + 24, 49, 21));
        EXPECT_EQ(kit.left, want.left);
        EXPECT_EQ(kit.top, want.top);
        EXPECT_EQ(kit.right, want.right);
        EXPECT_GE(kit.bottom, want.bottom);
        EXPECT_LE(kit.bottom, want.bottom + 2);
        EXPECT_EQ(FontOf(w.Named("Label39")).lfHeight, -MulDiv(8, static_cast<int>(dpi), 72));
        EXPECT_EQ(FontOf(w->Memo()).lfHeight, -MulDiv(8, static_cast<int>(dpi), 72));
        RECT now;
        GetWindowRect(w->Handle(), &now);
        EXPECT_EQ(now, suggested);
    }
}

// ------------------------------------------------- error box, dialogs

namespace {

// The top-level window of this process with this class and caption, once
// it is there.
HWND WaitForWindow(const wchar_t* windowClass, const std::wstring& caption, double seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        for (HWND found = nullptr; (found = FindWindowExW(nullptr, found, windowClass, nullptr));) {
            DWORD process = 0;
            GetWindowThreadProcessId(found, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(found) && (caption.empty() || Text(found) == caption))
                return found;
        }
        if (Clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// The real standard box: an error icon, "OK", the application's title.
TEST(ErrorBox, IsTheSystemsBoxWithAnErrorIcon) {
    Window w(std::nullopt, {}, false);  // COM1 is not there: the start-up error
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first, ApplicationTitle());
    EXPECT_NE(Utf8(w.errors[0].second).find("port COM1"), std::string::npos) << Utf8(w.errors[0].second);
    EXPECT_EQ(w.errors[0].second.back(), L'.');
    EXPECT_TRUE(IsWindowVisible(w->Handle()));
    EXPECT_FALSE(w.Rules().OpenPort());

    std::wstring text;
    int button = 0;
    bool icon = false;
    std::thread operator_([&] {
        const HWND box = WaitForWindow(L"#32770", ApplicationTitle());
        if (!box) return;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t name[16];
            GetClassNameW(child, name, 16);
            const auto style = GetWindowLongPtrW(child, GWL_STYLE);
            if (lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) icon = true;
            if (lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON && !Text(child).empty()) text = Text(child);
            if (lstrcmpiW(name, L"Button") == 0) button = GetDlgCtrlID(child);
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    const auto shown = ErrorBox;
    ErrorBox = [](HWND owner, const std::wstring& caption, const std::wstring& message) {
        MessageBoxW(owner, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    };
    w->ShowError("Error writing port COM1");  // the program's own box, as shown
    ErrorBox = shown;
    operator_.join();
    EXPECT_TRUE(icon);
    EXPECT_EQ(button, IDOK);  // its text in the system's language
    EXPECT_EQ(text, L"Error writing port COM1");
}

TEST(FileDialogs, OfferTheConfigurationsInTheCurrentFolder) {
    Window w;
    struct Seen {
        FileDialog kind;
        std::wstring filter, defaultExtension, folder, offered;
        DWORD index, flags;
    };
    std::vector<Seen> seen;
    std::wstring choose = L"C:\\site\\first.cfg";
    w->RunFileDialog = [&](FileDialog kind, OPENFILENAMEW& dialog) {
        std::wstring filter;
        for (const wchar_t* p = dialog.lpstrFilter; *p; p += wcslen(p) + 1) filter += std::wstring(p) + L"|";
        seen.push_back({kind, filter, dialog.lpstrDefExt, dialog.lpstrInitialDir, dialog.lpstrFile, dialog.nFilterIndex,
                        dialog.Flags});
        if (choose.empty()) return false;
        wcsncpy(dialog.lpstrFile, choose.c_str(), dialog.nMaxFile);
        return true;
    };
    SendMessageW(w.Named("B_Load"), BM_CLICK, 0, 0);  // chooses a file that is not there
    choose.clear();
    SendMessageW(w.Named("B_Load"), BM_CLICK, 0, 0);  // cancelled
    SendMessageW(w.Named("B_Save"), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(seen.size(), 3u);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.filter, L"конфигурация|*.cfg|все файлы|*.*|");
        EXPECT_EQ(s.index, 1u);
        EXPECT_EQ(s.defaultExtension, L"cfg");
        EXPECT_EQ(s.folder, folder);
        // The platform's defaults: no question before replacing, and a name
        // that is not there is the reader's to report.
        EXPECT_FALSE(s.flags & (OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR));
    }
    EXPECT_EQ(seen[0].kind, FileDialog::Open);
    EXPECT_EQ(seen[0].offered, L"");
    EXPECT_EQ(seen[1].offered, L"first.cfg");  // the file last chosen in it
    EXPECT_EQ(seen[2].kind, FileDialog::Save);
    EXPECT_EQ(seen[2].offered, L"");  // the save dialog remembers its own
    EXPECT_EQ(w.Rules().CurrentFileName(), "C:\\site\\first.cfg");
    ASSERT_EQ(w.errors.size(), 1u);  // the missing file; the cancel changed nothing
}

// The system's own dialogs, operated by a person: a name typed without an
// extension gets ".cfg", saving and loading go through them.
TEST(FileDialogs, TheSystemsDialogsSaveAndLoadWithTheDefaultExtension) {
    const fs::path folder = Temp("dialogs");
    fs::create_directories(folder);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    Window w;
    TypeInto(w.Box(box::Loop), L"да");
    SetWindowTextW(w->Memo(), L"01 02 03");
    const auto typeNameAndOk = [](const wchar_t* title, const wchar_t* name) {
        return std::thread([title, name] {
            const HWND dialog = WaitForWindow(L"#32770", title, 30);
            if (!dialog) return;
            // The file name field: a combo box (cmb13) or an edit (edt1).
            HWND field = GetDlgItem(dialog, 0x47C);
            if (!field) field = GetDlgItem(dialog, 0x480);
            SetWindowTextW(field, name);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
    };
    std::thread saving = typeNameAndOk(L"", L"site-b");
    SendMessageW(w.Named("B_Save"), BM_CLICK, 0, 0);
    saving.join();
    Pump();
    EXPECT_TRUE(w.errors.empty());
    EXPECT_TRUE(fs::exists(folder / "site-b.cfg"));
    EXPECT_EQ(fs::path(Wide(w.Rules().CurrentFileName())).filename(), "site-b.cfg");

    Window other;
    std::thread loading = typeNameAndOk(L"", L"site-b");
    SendMessageW(other.Named("B_Load"), BM_CLICK, 0, 0);
    loading.join();
    Pump();
    fs::current_path(before);
    EXPECT_TRUE(other.errors.empty());
    EXPECT_EQ(Text(other.Box(box::Loop)), L"да");
    EXPECT_EQ(Text(other->Memo()), L"01 02 03");
    fs::remove_all(folder);
}

// ------------------------------------------------------------ focus, keys

// The keyboard focus is where the operator left it, as in Windows' own
// dialogs: on "Кодировка" at start, and back on the control that had it
// once an error box, a file dialog or the no-answer window has closed.
TEST(Window, KeepsTheKeyboardFocusWhereTheOperatorLeftIt) {
    Window w(std::nullopt, {.silent = true});
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w->Handle(); }, 5));
    EXPECT_EQ(FocusedControl(), w.Box(box::Code));

    // The system's error box, closed as a person closes it.
    SetFocus(w.Named("B_Save"));
    const auto collected = ErrorBox;
    ErrorBox = [](HWND owner, const std::wstring& caption, const std::wstring& message) {
        MessageBoxW(owner, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    };
    std::thread closeBox([] {
        if (const HWND box = WaitForWindow(L"#32770", ApplicationTitle())) PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    w->ShowError("Error writing port COM1");
    closeBox.join();
    ErrorBox = collected;
    Pump();
    EXPECT_EQ(FocusedControl(), w.Named("B_Save")) << "after the error box";

    // The system's open dialog, cancelled. (A click on a button gives the
    // button the focus; it is given back to whichever control had it.)
    SetFocus(w.Kit(5));
    std::thread cancel([] {
        if (const HWND dialog = WaitForWindow(L"#32770", L"", 30)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    w.Rules().LoadFileClicked();  // as the keyboard's shortcut would, the focus staying
    cancel.join();
    Pump();
    EXPECT_EQ(FocusedControl(), w.Kit(5)) << "after the file dialog";

    // The no-answer window, which takes the keyboard for its "OK": Enter
    // closes it, and the main window has its focus again.
    SetFocus(w.Box(box::Atten));
    w.Rules().ReadDeviceClicked();
    ASSERT_TRUE(PumpUntil([&] { return w.noAnswer.Visible() && GetActiveWindow() == w.noAnswer.Handle(); }, 10));
    EXPECT_EQ(GetFocus(), w.noAnswer.Named("B_OK"));
    PressKey(GetFocus(), VK_RETURN);
    EXPECT_FALSE(w.noAnswer.Visible());
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w->Handle(); }, 5));
    EXPECT_EQ(FocusedControl(), w.Box(box::Atten)) << "after the no-answer window";
    EXPECT_TRUE(w.errors.empty());
}

// --------------------------------------------------------------- runs

namespace {

// Notes when each tick of the runs begins: the timer's message, while armed.
LRESULT CALLBACK NoteTicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* seen = reinterpret_cast<std::pair<MainWindow*, std::vector<Clock::time_point>>*>(data);
    if (message == MainWindow::TickMessage && seen->first->Ticks().Armed()) seen->second.push_back(Clock::now());
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

TEST(Transfer, ASilentDeviceShowsTheErrorWindowOnTop) {
    Window w(std::nullopt, {.silent = true});
    SendMessageW(w.Named("B_Uncode"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.noAnswer.Visible(); }));
    EXPECT_TRUE(w.Rules().Runs().Idle());
    EXPECT_EQ(w.Device().Requests(), 1);  // no further request
    EXPECT_EQ(Text(w.noAnswer.Handle()), L"Ошибка");
    EXPECT_EQ(Text(w.noAnswer.Named("Label1")), L"Нет связи с устройством");
    EXPECT_EQ(Placement(w.noAnswer.Named("Label1")).left, 32);
    EXPECT_EQ(Placement(w.noAnswer.Named("Label1")).top, 8);
    EXPECT_EQ(Placement(w.noAnswer.Named("B_OK")), At(64, 56, 65, 25));
    RECT client, outer;
    GetClientRect(w.noAnswer.Handle(), &client);
    GetWindowRect(w.noAnswer.Handle(), &outer);
    EXPECT_EQ(client, At(0, 0, 187, 88));
    // Over the main window, not at a place of the screen's.
    RECT main;
    GetWindowRect(w->Handle(), &main);
    EXPECT_LE(std::abs((outer.left + outer.right) - (main.left + main.right)), 2);
    EXPECT_LE(std::abs((outer.top + outer.bottom) - (main.top + main.bottom)), 2);
    EXPECT_TRUE(GetWindowLongPtrW(w.noAnswer.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongPtrW(w.noAnswer.Handle(), GWL_STYLE) & WS_THICKFRAME);  // a fixed dialog frame
    // Not modal: the main window still takes clicks.
    EXPECT_TRUE(IsWindowEnabled(w->Handle()));
    SendMessageW(w.Named("B_IK"), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(w.Kit(1)), L"ИК");
    SendMessageW(w.noAnswer.Named("B_OK"), BM_CLICK, 0, 0);
    Pump();
    EXPECT_FALSE(w.noAnswer.Visible());
    // The next failed reading shows it again.
    SendMessageW(w.Named("B_Uncode"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.noAnswer.Visible(); }));
}

// ---------------------------------------------------------- command line

namespace {

struct Result {
    DWORD status = 0;
    std::string out;
};

// vmtr-config.exe, in the build folder above this test's.
std::wstring ConfigProgram() {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    return (fs::path(self).parent_path().parent_path() / "vmtr-config.exe").wstring();
}

// Runs vmtr-config.exe with `arguments`, its output and errors to a pipe.
Result RunConfig(const std::wstring& arguments, const wchar_t* environment = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = start.hStdError = writeEnd;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = L"\"" + ConfigProgram() + L"\" " + arguments;
    if (environment) SetEnvironmentVariableW(environment, L"1");
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    if (environment) SetEnvironmentVariableW(environment, nullptr);
    CloseHandle(writeEnd);
    Result result;
    if (!started) {
        CloseHandle(readEnd);
        result.status = 9999;
        return result;
    }
    char buffer[4096];
    for (DWORD n = 0; ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0;) result.out.append(buffer, n);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    return result;
}

}  // namespace

TEST(CommandLine, AnswersHelpVersionAndWrongUsage) {
    const Result help = RunConfig(L"--help");
    EXPECT_EQ(help.status, 0u);
    EXPECT_EQ(help.out.rfind("Usage: vmtr-config [--simulator] [FILE]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\"Прочитать из файла\""), std::string::npos) << help.out;
    EXPECT_EQ(RunConfig(L"-h").out, help.out);
    const Result version = RunConfig(L"--version");
    EXPECT_EQ(version.status, 0u);
    EXPECT_EQ(version.out, "vmtr-config " VMTR_VERSION "\n");
    struct Case {
        const wchar_t* arguments;
        const char* says;
    };
    const Case cases[] = {
        {L"--bogus", "vmtr-config: unknown option --bogus\n"},
        {L"a.cfg b.cfg", "vmtr-config: unexpected argument 'b.cfg'\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunConfig(c.arguments);
        EXPECT_EQ(r.status, 2u) << Utf8(c.arguments);
        EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
    }
}

// ------------------------------------------------- the shared scenarios

namespace {

Rect RectOf(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::string Lines(std::wstring text) {  // the memo's CR LF as LF
    for (size_t at; (at = text.find(L"\r\n")) != std::wstring::npos;) text.erase(at, 1);
    return Utf8(text);
}

// The scenarios' driver (window_scenarios.h): the Win32 window, under Wine
// on a display of its own, with COM1 on a device inside the program.
class Win32Window final : public WindowDriver {
public:
    explicit Win32Window(const std::optional<std::string>& file = std::nullopt) : window_(file) {}
    ~Win32Window() override {
        if (ticks_.first) RemoveWindowSubclass(window_->Handle(), ::NoteTicks, 1);
        if (questionsAnswered_) QuestionBox = savedQuestionBox_;
    }

    Configurator& Rules() override { return window_.Rules(); }
    std::vector<std::string> Errors() override {
        std::vector<std::string> texts;
        for (const auto& e : window_.errors) texts.push_back(Utf8(e.second));
        return texts;
    }
    std::string Title(Shown window) override { return Utf8(Text(Handle(window))); }

    std::string BoxText(int b) override { return Utf8(Text(window_.Box(b))); }
    int BoxItem(int b) override { return Item(window_.Box(b)); }
    bool BoxEnabled(int b) override { return IsWindowEnabled(window_.Box(b)); }
    std::string Selected(int b) override { return Utf8(::Selected(EditOf(window_.Box(b)))); }
    int Cursor(int b) override {
        DWORD from = 0, to = 0;
        SendMessageW(EditOf(window_.Box(b)), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        return static_cast<int>(to);
    }
    void TypeInto(int b, const std::string& keys, bool selectAll) override {
        ::TypeInto(window_.Box(b), Wide(keys), selectAll);
    }
    void Press(int b, Keystroke key) override {
        PressKey(EditOf(window_.Box(b)), VirtualKey(key.key), key.ctrl, key.shift, key.key == Key::KeypadEnter);
    }

    void Click(const std::string& button) override {
        SendMessageW(window_.Named(button), BM_CLICK, 0, 0);
        Pump();
    }
    void PressOn(const std::string& control, Keystroke key) override {
        SetFocus(window_.Named(control));
        PressKey(GetFocus(), VirtualKey(key.key), key.ctrl, key.shift, key.key == Key::KeypadEnter);
    }
    std::string AfterTab(const std::string& control, bool shift) override {
        const HWND to = ::AfterTab(window_.Named(control), shift);
        for (const Control& c : MainWindowLayout().controls)
            if (window_.Named(c.name) == to) return c.name;
        return "(not a control of the layout)";
    }

    void SetMemo(const std::string& text) override {
        std::wstring lines;
        for (const wchar_t c : Wide(text)) lines += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
        SetWindowTextW(window_->Memo(), lines.c_str());
    }
    std::string Memo() override { return Lines(Text(window_->Memo())); }
    std::vector<std::string> MemoLines() override { return window_->MemoLines(); }
    int Progress() override { return window_->ProgressGauge().Progress(); }
    int MaxProgress() override { return window_->ProgressGauge().MaxValue(); }
    bool TimerArmed() override { return window_->Ticks().Armed(); }
    bool NoAnswerShown() override { return window_.noAnswer.Visible(); }

    unsigned Dpi() override { return window_->Dpi(); }
    Rect WindowPlacement(Shown window) override {
        RECT client, outer;
        GetClientRect(Handle(window), &client);
        GetWindowRect(Handle(window), &outer);
        return {outer.left, outer.top, client.right - client.left, client.bottom - client.top};
    }
    // The main window is moved into the work area of its monitor; the
    // no-answer window opens over it when shown, and stands at its
    // layout's place till then.
    Rect PlaceOnTheScreen(Shown window) override {
        const WindowLayout& layout = LayoutOf(window);
        if (window == Shown::NoAnswer) return layout.at;
        RECT outer, area;
        GetWindowRect(Handle(window), &outer);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        const Rect placed = PlaceInWorkArea({layout.at.left, layout.at.top, outer.right - outer.left, outer.bottom - outer.top},
                                            {area.left, area.top, area.right - area.left, area.bottom - area.top})
                                .outer;
        return {placed.left, placed.top, layout.at.width, layout.at.height};
    }
    bool Has(Shown window, const std::string& control) override { return Named(window, control) != nullptr; }
    Rect Placement(Shown window, const std::string& control) override { return RectOf(::Placement(Named(window, control))); }
    // Every control is a child of its window: the layout's place with its
    // groups' places added.
    Rect LayoutPlacement(Shown window, size_t i) override { return InWindow(LayoutOf(window), i); }
    bool ControlShown(Shown window, const std::string& control) override {
        return (GetWindowLongPtrW(Named(window, control), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    bool ControlEnabled(Shown window, const std::string& control) override {
        return IsWindowEnabled(Named(window, control));
    }
    std::string Caption(Shown window, const std::string& control) override { return Utf8(Text(Named(window, control))); }
    std::string ItemText(Shown window, const std::string& control, size_t item) override {
        wchar_t text[64];
        SendMessageW(Named(window, control), CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text));
        return Utf8(text);
    }

    // Told of monitors of other resolutions, and back.
    std::vector<unsigned> Resolutions() override { return {96, 120, 144, 96}; }
    void ShowAt(unsigned dpi) override { ::ShowAt(*window_.form, dpi); }
    void ExpectTextsFit(Shown window, size_t i, unsigned dpi) override {
        ExpectTextFits(Handle(window), LayoutOf(window), i, [&](const std::string& name) { return Named(window, name); },
                       dpi);
    }

    bool WaitFor(const std::function<bool()>& done, int ms) override { return PumpUntil(done, ms / 1000.0); }
    int DevicePackets() override { return window_.Device().Packets(); }
    int DeviceRequests() override { return window_.Device().Requests(); }
    Memory DeviceMemory() override { return window_.Device().GetMemory(); }
    void SetDeviceMemory(const Memory& memory) override { window_.Device().SetMemory(memory); }
    void NoteTicks() override {
        ticks_.first = window_.form.get();
        SetWindowSubclass(window_->Handle(), ::NoteTicks, 1, reinterpret_cast<DWORD_PTR>(&ticks_));
    }
    std::vector<Clock::time_point> Ticks() override { return ticks_.second; }
    void AnswerQuestions(std::function<bool(const std::string&)> answer) override {
        if (!questionsAnswered_) savedQuestionBox_ = QuestionBox;
        questionsAnswered_ = true;
        QuestionBox = [answer](HWND, const std::wstring&, const std::wstring& text) { return answer(Utf8(text)); };
    }
    // Closing ends the program: its message loop is told to quit.
    bool Close() override {
        SendMessageW(window_->Handle(), WM_CLOSE, 0, 0);
        MSG quit{};
        return PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    bool StillShown() override { return IsWindowVisible(window_->Handle()); }
    // COM1 is not there under Wine: the program's is inside it.
    static std::pair<int, std::string> StartProgramWith(const std::string& file) {
        const Result r = RunConfig(L"--simulator \"" + Wide(file) + L"\"", L"VMTR_EXIT_AFTER_FIRST_PAINT");
        return {static_cast<int>(r.status), r.out};
    }

private:
    HWND Handle(Shown window) { return window == Shown::Main ? window_->Handle() : window_.noAnswer.Handle(); }
    HWND Named(Shown window, const std::string& name) {
        return window == Shown::Main ? window_.Named(name) : window_.noAnswer.Named(name);
    }
    static UINT VirtualKey(Key key) {
        switch (key) {
            case Key::Backspace: return VK_BACK;
            case Key::Delete: return VK_DELETE;
            case Key::Return:
            case Key::KeypadEnter: return VK_RETURN;
            case Key::Space: return VK_SPACE;
            case Key::Tab: return VK_TAB;
            case Key::Up: return VK_UP;
            case Key::Down: return VK_DOWN;
            case Key::X: return 'X';
        }
        return 0;
    }

    Window window_;
    std::pair<MainWindow*, std::vector<Clock::time_point>> ticks_{nullptr, {}};
    bool questionsAnswered_ = false;
    std::function<bool(HWND, const std::wstring&, const std::wstring&)> savedQuestionBox_;
};

}  // namespace

WINDOW_SCENARIOS(Win32Window)

// --------------------------------------------- what only Win32's window has

TEST(Window, OpensAtItsLayoutsSizeWithAResizableBorder) {
    Window w;
    ASSERT_EQ(w->Dpi(), 96u) << "the layout is checked at 96 dpi";
    RECT client;
    GetClientRect(w->Handle(), &client);
    EXPECT_EQ(client, At(0, 0, 632, 406 + 16));  // and the status line
    EXPECT_EQ(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & WS_THICKFRAME, WS_THICKFRAME);  // a resizable border
}

// The controls are all children of their window: a group inside another
// lies above it, or the outer one would clip it away, frame and caption.
TEST(Window, AGroupInsideAnotherLiesAboveIt) {
    Window w;
    const std::pair<HWND, const WindowLayout*> windows[] = {{w->Handle(), &MainWindowLayout()},
                                                            {w.noAnswer.Handle(), &NoAnswerLayout()}};
    for (const auto& [window, layout] : windows) {
        for (const Control& c : layout->controls) {
            if (c.kind != ControlKind::Group || c.parent < 0) continue;
            const HWND control = window == w->Handle() ? w.Named(c.name) : w.noAnswer.Named(c.name);
            EXPECT_TRUE(Above(control, w.Named(layout->controls[static_cast<size_t>(c.parent)].name))) << c.name;
        }
    }
}

int main(int argc, char** argv) {
    RegisterWindowClasses(GetModuleHandleW(nullptr));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
