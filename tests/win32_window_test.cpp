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

using namespace vmtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rectangles compared and shown as left, top, width x height.
inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
}

namespace {

// Runs the window's messages until none is waiting.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) DispatchWindowMessage(message);
}

// Runs messages until `done` holds, or `seconds` pass.
bool PumpUntil(const std::function<bool()>& done, double seconds = 15) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    return true;
}

HWND EditOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndItem;
}

int Item(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
std::wstring Text(HWND control) { return WindowText(control); }
std::wstring Selected(HWND edit) {
    DWORD from = 0, to = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return Text(edit).substr(from, to - from);
}

// A key as the keyboard delivers it: down and up through the message loop,
// which makes its character; Ctrl and Shift held meanwhile.
void PressKey(HWND target, UINT key, bool ctrl = false, bool shift = false) {
    BYTE state[256];
    GetKeyboardState(state);
    BYTE held[256];
    std::copy(std::begin(state), std::end(state), held);
    held[VK_CONTROL] = held[VK_LCONTROL] = ctrl ? 0x80 : 0;
    held[VK_SHIFT] = held[VK_LSHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(held);
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    Pump();
    PostMessageW(target, WM_KEYUP, key, scan | 1 | (3u << 30));
    Pump();
    SetKeyboardState(state);
}

// Typing into a box as the operator does: into its edit line, the whole
// text selected first.
void TypeInto(HWND combo, const std::wstring& keys, bool selectAll = true) {
    const HWND edit = EditOf(combo);
    SetFocus(combo);
    if (selectAll) SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : keys) {
        PostMessageW(edit, WM_CHAR, c, 1);
        Pump();
    }
}

// The control that holds the keyboard focus (a combo box for its edit line).
HWND FocusedControl() {
    const HWND focus = GetFocus();
    wchar_t name[32] = L"";
    GetClassNameW(GetParent(focus), name, 32);
    return lstrcmpiW(name, WC_COMBOBOXW) == 0 ? GetParent(focus) : focus;
}

HWND AfterTab(HWND from, bool shift = false) {
    SetFocus(from);
    PressKey(GetFocus(), VK_TAB, false, shift);
    return FocusedControl();
}

// Where a control stands in its window's client area.
RECT Placement(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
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

// A path in the program's own UTF-8, whatever the ANSI code page is.
std::string Utf8Path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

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

TEST(Window, StartsAsTheOperatorKnowsIt) {
    Window w;
    EXPECT_TRUE(w.errors.empty());
    EXPECT_EQ(Text(w->Handle()), L"Конфигуратор ВМТ-Р версия 2.0");
    ASSERT_EQ(w->Dpi(), 96u) << "the layout is checked at 96 dpi";
    RECT client;
    GetClientRect(w->Handle(), &client);
    EXPECT_EQ(client, At(0, 0, 632, 406 + 16));  // and the status line
    RECT outer;
    GetWindowRect(w->Handle(), &outer);
    EXPECT_EQ(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & WS_THICKFRAME, WS_THICKFRAME);  // a resizable border

    EXPECT_EQ(Text(w.Box(box::Sync)), L"ведомый");
    for (int b : {box::Code, box::Signal, box::Quartz, box::Atten, box::Loop, box::Connect})
        EXPECT_EQ(Item(w.Box(b)), 0) << BoxName(b);
    for (int channel = 0; channel < 32; ++channel) EXPECT_EQ(Text(w.Kit(channel)), L"нет") << channel;
    EXPECT_FALSE(IsWindowEnabled(w.Kit(0)));
    EXPECT_FALSE(IsWindowEnabled(w.Kit(16)));
    EXPECT_TRUE(IsWindowEnabled(w.Kit(1)));
    EXPECT_EQ(Text(w->Memo()), L"");
    EXPECT_FALSE(IsWindowVisible(w.Box(box::Version)));
    EXPECT_FALSE(IsWindowVisible(w.Named("Label40")));
    EXPECT_FALSE(IsWindowVisible(w.Named("E_Version")));
    EXPECT_FALSE(IsWindowEnabled(w.Named("E_Version")));
    EXPECT_EQ(Item(w.Box(box::Version)), 0);
    EXPECT_EQ(w->ProgressGauge().Progress(), 0);
    EXPECT_EQ(w->ProgressGauge().MaxValue(), 512);
    EXPECT_FALSE(w.noAnswer.Visible());
    // The timer sleeps until a run is armed.
    EXPECT_FALSE(w->Ticks().Armed());
    ASSERT_TRUE(w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");
}

// Every control stands where the layout puts it at 96 dpi, shows its text
// and items, shown or hidden as it says; one that may grow is at least as
// big. A group inside another lies above it: the outer one would clip it
// away, frame and caption.
TEST(Window, EveryControlStandsWhereTheLayoutSays) {
    Window w;
    ASSERT_EQ(w->Dpi(), 96u) << "the layout is checked at 96 dpi";
    const std::pair<HWND, const WindowLayout*> windows[] = {{w->Handle(), &MainWindowLayout()},
                                                            {w.noAnswer.Handle(), &NoAnswerLayout()}};
    for (const auto& [window, layout] : windows) {
        EXPECT_EQ(Utf8(Text(window)), layout->title);
        RECT client, outer;
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        EXPECT_EQ(client, At(0, 0, layout->at.width, layout->at.height)) << layout->name;
        EXPECT_EQ(outer.left, layout->at.left) << layout->name;
        EXPECT_EQ(outer.top, layout->at.top) << layout->name;
        for (size_t i = 0; i < layout->controls.size(); ++i) {
            const Control& c = layout->controls[i];
            const HWND control = window == w->Handle() ? w.Named(c.name) : w.noAnswer.Named(c.name);
            ASSERT_TRUE(control) << c.name;
            const Rect want = InWindow(*layout, i);
            const RECT at = Placement(control);
            EXPECT_EQ(at.left, want.left) << c.name;
            EXPECT_EQ(at.top, want.top) << c.name;
            if (c.growth == Growth::None) {
                EXPECT_EQ(at, At(want.left, want.top, want.width, want.height)) << c.name;
            }
            EXPECT_GE(at.right - at.left, want.width) << c.name;
            EXPECT_GE(at.bottom - at.top, want.height) << c.name;
            EXPECT_EQ((GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0, c.visible) << c.name;
            EXPECT_TRUE(c.enabled || !IsWindowEnabled(control)) << c.name;  // the rules disable more
            if (c.kind == ControlKind::Label || c.kind == ControlKind::Button || c.kind == ControlKind::Group) {
                EXPECT_EQ(Utf8(Text(control)), c.caption) << c.name;
            }
            for (size_t k = 0; c.kind == ControlKind::Box && k < c.items.size(); ++k) {
                wchar_t item[64];
                SendMessageW(control, CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(item));
                EXPECT_EQ(Utf8(item), c.items[k]) << c.name;
            }
            if (c.kind == ControlKind::Group && c.parent >= 0) {
                EXPECT_TRUE(Above(control, w.Named(layout->controls[static_cast<size_t>(c.parent)].name))) << c.name;
            }
        }
    }
}

TEST(Window, TabFollowsTheKeyboardOrder) {
    Window w;
    SetWindowTextW(w->Memo(), L"01 02");
    struct Case {
        const char* what;
        HWND from;
        bool shift;
        HWND to;
    };
    const Case cases[] = {
        {"stream: line code, signalling", w.Box(box::Code), false, w.Box(box::Signal)},
        {"stream: signalling, crystal", w.Box(box::Signal), false, w.Box(box::Quartz)},
        {"stream: crystal, sensitivity", w.Box(box::Quartz), false, w.Box(box::Atten)},
        {"stream: sensitivity, synchronisation", w.Box(box::Atten), false, w.Box(box::Sync)},
        {"stream: synchronisation, loopback", w.Box(box::Sync), false, w.Box(box::Loop)},
        {"loopback, B_Save: the commands right after the stream", w.Box(box::Loop), false, w.Named("B_Save")},
        {"CB_Connect, channel 01 (00 is disabled)", w.Box(box::Connect), false, w.Kit(1)},
        {"channel 07, channel 08", w.Kit(7), false, w.Kit(8)},
        {"channel 0F, channel 11", w.Kit(15), false, w.Kit(17)},
        {"channel 1F, the first preset", w.Kit(31), false, w.Named("B_IK")},
        {"presets left to right", w.Named("B_VKIK"), false, w.Named("B_DKI")},
        {"the last preset, the memo", w.Named("B_Nop"), false, w->Memo()},
        {"the memo round to CB_Code", w->Memo(), false, w.Box(box::Code)},
        {"B_Save, B_Load", w.Named("B_Save"), false, w.Named("B_Load")},
        {"B_Load, B_Prog", w.Named("B_Load"), false, w.Named("B_Prog")},
        {"B_Prog, B_Uncode", w.Named("B_Prog"), false, w.Named("B_Uncode")},
        {"B_Uncode, CB_Connect", w.Named("B_Uncode"), false, w.Box(box::Connect)},
        {"back: B_Save, loopback", w.Named("B_Save"), true, w.Box(box::Loop)},
        {"back: the memo, the last preset", w->Memo(), true, w.Named("B_Nop")},
        {"back: CB_Code, the memo", w.Box(box::Code), true, w->Memo()},
    };
    for (const Case& c : cases) EXPECT_EQ(AfterTab(c.from, c.shift), c.to) << c.what;
    // Tab leaves the memo instead of typing into it.
    EXPECT_EQ(Text(w->Memo()), L"01 02");
}

// ------------------------------------------------------------------ keys

TEST(Window, KeysTypedIntoABoxCompleteItAsTheRulesSay) {
    Window w;
    const HWND code = w.Box(box::Code);
    TypeInto(code, L"a");
    EXPECT_EQ(Item(code), 1);
    EXPECT_EQ(Text(code), L"AMI");
    EXPECT_EQ(Selected(EditOf(code)), L"MI");
    EXPECT_EQ(w.Rules().BoxItem(box::Code), 1);
    TypeInto(code, L"hdx");  // "h" and "d" complete to HDB3, "x" then begins no item
    EXPECT_EQ(Item(code), -1);
    EXPECT_EQ(Text(code), L"HDx");
    EXPECT_EQ(Selected(EditOf(code)), L"");
    EXPECT_EQ(w.Rules().BoxItem(box::Code), -1);
    TypeInto(w.Kit(3), L"дк");
    EXPECT_EQ(Text(w.Kit(3)), L"ДКИ");
    EXPECT_EQ(Item(w.Kit(3)), 3);
    // Characters that cp1251 lacks stay on screen as typed.
    TypeInto(w.Box(box::Loop), L"é");
    EXPECT_EQ(Text(w.Box(box::Loop)), L"é");
    EXPECT_EQ(w.Rules().BoxItem(box::Loop), -1);
    EXPECT_TRUE(w.errors.empty());
}

// Every key that removes characters leaves the box with no item selected
// and the text as edited; nothing is completed.
TEST(Window, DeletingInAComboBoxSelectsNoItem) {
    Window w;
    struct Key {
        UINT key;
        bool ctrl = false, shift = false;
    };
    struct Case {
        const char* what;
        int box;
        std::wstring typed;  // mostly completes to an item, the completed part selected
        std::vector<Key> keys;
        std::wstring text;
        int itemTyped = 0;  // what the typing selected
    };
    const Case cases[] = {
        {"Backspace on a completion", box::Code, L"a", {{VK_BACK}}, L"A", 1},
        {"three Backspaces", box::Code, L"a", {{VK_BACK}, {VK_BACK}, {VK_BACK}}, L"", 1},
        {"Backspace after a text that begins no item", box::Code, L"HDB3x", {{VK_BACK}}, L"HDB3", -1},
        {"Delete", box::Code, L"a", {{VK_DELETE}}, L"A", 1},
        {"Ctrl+Backspace", box::Signal, L"ин", {{VK_BACK, true}}, L"", 1},
        {"Ctrl+X", box::Atten, L"-4", {{'X', true}}, L"-4", 1},
        {"Shift+Delete", box::Atten, L"-4", {{VK_DELETE, false, true}}, L"-4", 1},
        {"Backspace in a kit box", box::Kit(5), L"ДК", {{VK_BACK}}, L"ДК", 3},
    };
    for (const Case& c : cases) {
        const HWND combo = w.Box(c.box);
        TypeInto(combo, c.typed);
        ASSERT_EQ(Item(combo), c.itemTyped) << c.what;
        for (const Key& k : c.keys) PressKey(EditOf(combo), k.key, k.ctrl, k.shift);
        EXPECT_EQ(Item(combo), -1) << c.what;
        EXPECT_EQ(w.Rules().BoxItem(c.box), -1) << c.what;
        EXPECT_EQ(Text(combo), c.text) << c.what;
    }
    EXPECT_TRUE(w.errors.empty());
}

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

TEST(Window, PresetButtonsSetTheKits) {
    Window w;
    TypeInto(w.Box(box::Loop), L"д");  // a stream setting not yet in the table
    struct Case {
        HWND button;
        const wchar_t *low, *high;
    };
    const Case cases[] = {
        {w.Named("B_IK"), L"ИК", L"ИК"},   {w.Named("B_VK"), L"ВК", L"ВК"},     {w.Named("B_IKVK"), L"ИК", L"ВК"},
        {w.Named("B_VKIK"), L"ВК", L"ИК"}, {w.Named("B_DKI"), L"ДКИ", L"ДКИ"}, {w.Named("B_Nop"), L"нет", L"нет"},
    };
    for (const Case& c : cases) {
        SendMessageW(c.button, BM_CLICK, 0, 0);
        Pump();
        EXPECT_EQ(Text(w.Kit(1)), c.low) << Utf8(Text(c.button));
        EXPECT_EQ(Text(w.Kit(15)), c.low) << Utf8(Text(c.button));
        EXPECT_EQ(Text(w.Kit(17)), c.high) << Utf8(Text(c.button));
        EXPECT_EQ(Text(w.Kit(0)), L"нет") << Utf8(Text(c.button));
        EXPECT_EQ(Text(w.Kit(16)), L"нет") << Utf8(Text(c.button));
        EXPECT_EQ(Text(w.Box(box::Loop)), L"да");
    }
    EXPECT_TRUE(w.errors.empty());
}

TEST(Window, MemoLinesAreTheLinesItShows) {
    Window w;
    // What the table takes: the lines shown, but for the empty one after
    // the final line break.
    const auto records = [&] {
        w.Rules().WindowToTable();
        return w.Rules().Table()[ExtraParam].values.Items();
    };
    SetWindowTextW(w->Memo(), L"83 71\r\n\r\nFF\r\n");
    EXPECT_EQ(w->MemoLines(), (std::vector<std::string>{"83 71", "", "FF", ""}));
    EXPECT_EQ(records(), (std::vector<std::string>{"83 71", "", "FF"}));
    SetWindowTextW(w->Memo(), L"");
    EXPECT_TRUE(records().empty());
    std::wstring longLine;
    for (int i = 0; i < 40; ++i) longLine += L"A5 ";
    SetWindowTextW(w->Memo(), longLine.c_str());
    const std::vector<std::string> wrapped = w->MemoLines();
    ASSERT_GE(wrapped.size(), 2u);
    std::string joined;
    for (const std::string& line : wrapped) joined += line;
    EXPECT_EQ(joined, Utf8(longLine));
    EXPECT_EQ(records(), wrapped);
    // A value longer than the memo's width comes back as two or more.
    ParamTable table = StartParams();
    table[ExtraParam].values.Add(Cp1251FromUtf8(Utf8(longLine)));
    const std::string file = Utf8Path(Temp("long.cfg"));
    SaveConfig(file, table);
    Window loaded(file);
    EXPECT_EQ(loaded->MemoLines(), wrapped);

    // Characters that cp1251 lacks reach the table as '?'.
    SetWindowTextW(w->Memo(), L"é1 €2 😀3 Ё4");
    w.Rules().WindowToTable();
    EXPECT_EQ(w.Rules().Table()[ExtraParam].values.Get(0), "?1 \x88" "2 ?3 \xA8" "4");
    fs::remove(file);
}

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

// Every text of a window fits its control as it stands, measured in the
// fonts the window draws with; a control that grew to its text runs into
// no neighbour and stays inside its group.
void ExpectEveryTextFits(HWND window, const WindowLayout& layout, const std::function<HWND(const std::string&)>& named,
                         UINT dpi) {
    const int buttonMargin = GetSystemMetrics(SM_CXEDGE);  // the button's frame
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const Control& c = layout.controls[i];
        const HWND control = named(c.name);
        if (!c.visible) continue;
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
            // An access key's '&' is not drawn: it underlines its letter.
            case ControlKind::Button:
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
        if (c.growth == Growth::None || c.kind == ControlKind::Group) continue;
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
}

}  // namespace

// At every resolution the window is shown at, with the fonts the system
// has (Wine's stand-ins are wider than Windows' own): the texts fit, the
// controls that may grow widening to them.
TEST(Window, EveryTextFitsItsControl) {
    Window w;
    const auto named = [&](const std::string& name) { return w.Named(name); };
    for (UINT dpi : {96u, 120u, 144u, 96u}) {
        if (dpi != w->Dpi()) ShowAt(*w.form, dpi);
        ExpectEveryTextFits(w->Handle(), MainWindowLayout(), named, dpi);
    }
    ExpectEveryTextFits(w.noAnswer.Handle(), NoAnswerLayout(), [&](const std::string& name) { return w.noAnswer.Named(name); },
                        96);
}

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

// Enter on a focused button presses it, as Space does.
TEST(Window, EnterPressesTheFocusedButton) {
    Window w;
    for (const auto& [button, key, kit] : {std::tuple{"B_VK", VK_RETURN, L"ВК"}, std::tuple{"B_DKI", VK_SPACE, L"ДКИ"},
                                           std::tuple{"B_Nop", VK_RETURN, L"нет"}}) {
        SetFocus(w.Named(button));
        PressKey(GetFocus(), key);
        EXPECT_EQ(Text(w.Kit(1)), kit) << button;
    }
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

TEST(Transfer, ProgramsAndReadsTheDeviceOnTheTimer) {
    Window w;
    std::pair<MainWindow*, std::vector<Clock::time_point>> ticks{w.form.get(), {}};
    SetWindowSubclass(w->Handle(), NoteTicks, 1, reinterpret_cast<DWORD_PTR>(&ticks));
    SendMessageW(w.Named("B_IKVK"), BM_CLICK, 0, 0);
    SetWindowTextW(w->Memo(), L"01 10 02 03 04");
    SendMessageW(w.Named("B_Prog"), BM_CLICK, 0, 0);
    EXPECT_TRUE(w->Ticks().Armed());
    ASSERT_TRUE(PumpUntil([&] { return w.Rules().Runs().Idle(); }, 30));  // programmed and read back
    RemoveWindowSubclass(w->Handle(), NoteTicks, 1);
    EXPECT_FALSE(w->Ticks().Armed());  // idle again: the timer sleeps
    EXPECT_EQ(w->ProgressGauge().Progress(), 512);
    EXPECT_EQ(w.Device().Packets(), 64);
    EXPECT_EQ(w.Device().GetMemory(), w.Rules().Image().bytes);
    // A tick a whole interval after the one before began, never closer
    // (the clock read a little after each begins).
    ASSERT_GE(ticks.second.size(), 64u + 64u);  // the programming's and the reading back's
    for (size_t i = 1; i < 64; ++i)
        EXPECT_GE(ticks.second[i] - ticks.second[i - 1], std::chrono::microseconds(109500)) << "tick " << i;

    // The device holds another setup; reading shows it.
    ParamTable other = StartParams();
    other[LoopbackParam].values.Put(0, Cp("Да"));
    DeviceImage device;
    ParamsToImage(other, device);
    w.Device().SetMemory(device.bytes);
    SendMessageW(w.Named("B_Uncode"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Rules().Runs().Idle(); }));
    EXPECT_FALSE(w.noAnswer.Visible());
    EXPECT_EQ(w.Device().Requests(), 64 + 64);  // the reading back, then this one
    EXPECT_EQ(Text(w.Box(box::Loop)), L"да");
    EXPECT_EQ(Text(w.Kit(1)), L"нет");
    EXPECT_TRUE(w.errors.empty());
}

// Closing the window while programming is under way asks first; No keeps
// the window and the run, Yes ends the program.
TEST(Transfer, ClosingWhileProgrammingAsksFirst) {
    Window w;
    std::vector<std::wstring> asked;
    bool answer = false;
    const auto saved = QuestionBox;
    QuestionBox = [&](HWND, const std::wstring&, const std::wstring& text) {
        asked.push_back(text);
        return answer;
    };
    SendMessageW(w.Named("B_Prog"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Device().Packets() >= 2; }));
    SendMessageW(w->Handle(), WM_CLOSE, 0, 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind(L"Идёт программирование ВМТ-Р: отправлено ", 0), 0u);
    const int packets = w.Device().Packets();
    ASSERT_TRUE(PumpUntil([&] { return w.Device().Packets() > packets; }));  // the run goes on
    MSG quit{};
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    answer = true;
    SendMessageW(w->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // the program ends
    QuestionBox = saved;
}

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

// A file given at start, by a Cyrillic name, is loaded as "Прочитать из
// файла" loads it; the program paints its window and, asked to, quits.
TEST(CommandLine, AFileGivenIsShownAtStart) {
    ParamTable site = StartParams();
    site[LoopbackParam].values.Put(0, Cp("Да"));
    site[ExtraParam].values.Add("01 00 02 03");
    const fs::path folder = Temp("площадка");
    fs::create_directories(folder);
    const std::string file = Utf8Path(folder / u8"узел.cfg");
    SaveConfig(file, site);
    {
        Window w(file);
        EXPECT_TRUE(w.errors.empty());
        EXPECT_EQ(Text(w.Box(box::Loop)), L"да");
        EXPECT_EQ(Text(w->Memo()), L"01 00 02 03");
    }
    const Result r = RunConfig(L"--simulator \"" + Wide(file) + L"\"", L"VMTR_EXIT_AFTER_FIRST_PAINT");
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.rfind("first-paint-ns ", 0), 0u) << r.out;
    fs::remove_all(folder);
}

int main(int argc, char** argv) {
    RegisterWindowClasses(GetModuleHandleW(nullptr));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
