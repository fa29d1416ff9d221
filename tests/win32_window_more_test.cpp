// The Win32 window's side of what it tells the operator and how it keeps
// their work, driven through its messages under Wine: the status line and
// the title, the message boxes (Да, Нет, Отмена, over their own window), a
// file dropped onto the window, the port choice's width and its opening off
// the main thread, the access keys, the order a screen reader reads the
// labels in, the gauge as a progress bar, scrolling. The rules themselves
// are tested in app_test.cpp.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cfgfile/config.h"
#include "os/wide.h"
#include "test_files.h"
#include "test_text.h"
#include "win32/forms.h"
#include "win32_driving.h"

using namespace vmtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Alt and the key of a Russian keyboard that types `letter`, as Windows
// delivers it to the control with the focus: a system character.
void AltKey(wchar_t letter) {
    const HWND focus = GetFocus();
    PostMessageW(focus, WM_SYSCHAR, letter, static_cast<LPARAM>(1 | (1u << 29)));
    Pump();
}

struct Window {
    std::vector<std::wstring> errors;
    std::vector<std::wstring> questions;
    ConfiguratorView::Answer answer = ConfiguratorView::Answer::No;
    NoAnswerWindow noAnswer{GetModuleHandleW(nullptr)};
    std::unique_ptr<MainWindow> form;

    explicit Window(SimBehaviour behaviour = {}) {
        ErrorBox = [this](HWND, const std::wstring&, const std::wstring& text) { errors.push_back(text); };
        SaveQuestionBox = [this](HWND, const std::wstring&, const std::wstring& text) {
            questions.push_back(text);
            return answer;
        };
        form = std::make_unique<MainWindow>(noAnswer, GetModuleHandleW(nullptr), std::nullopt, behaviour);
        ShowWindow(form->Handle(), SW_SHOW);
        SetForegroundWindow(form->Handle());
        Pump();
        EXPECT_TRUE(PumpUntil([&] { return form->Rules().OpenPort() != nullptr; }));
    }
    ~Window() {
        form.reset();
        Pump();
    }
    MainWindow* operator->() { return form.get(); }
    Configurator& Rules() { return form->Rules(); }
    HWND Named(const std::string& name) { return form->Named(name); }
    HWND Box(int b) { return form->Box(b); }
};

// A serial server that takes connections and says nothing, on 127.0.0.1:
// the system accepts them into its queue, and nothing reads them.
class SilentServer {
public:
    SilentServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&at), size), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
    }
    ~SilentServer() { closesocket(listener_); }
    std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
};

}  // namespace

// A screen reader names a control by the label made right before it; the
// gauge is Windows' own progress bar, with its range and place.
TEST(WindowSpeaks, EachLabelBeforeItsControlAndTheGaugeAProgressBar) {
    Window w;
    const WindowLayout& layout = MainWindowLayout();
    int labelled = 0;
    for (const Control& c : layout.controls) {
        if (c.buddy < 0) continue;
        const HWND label = w.Named(c.name);
        const HWND next = GetWindow(label, GW_HWNDNEXT);
        EXPECT_EQ(next, w.Named(layout.controls[static_cast<size_t>(c.buddy)].name)) << c.name;
        ++labelled;
    }
    EXPECT_EQ(labelled, 6 + 32 + 1);
    const HWND gauge = w->ProgressGauge().Handle();
    wchar_t name[32] = L"";
    GetClassNameW(gauge, name, 32);
    EXPECT_STREQ(name, L"msctls_progress32");
    w->ShowProgress(200, 512, 39);
    EXPECT_EQ(SendMessageW(gauge, PBM_GETPOS, 0, 0), 200);
    EXPECT_EQ(SendMessageW(gauge, PBM_GETRANGE, FALSE, 0), 512);
    // The access keys' letters are underlined, the kits' numbers shown as they are.
    EXPECT_EQ(GetWindowLongPtrW(w.Named("Label33"), GWL_STYLE) & SS_NOPREFIX, 0);
    EXPECT_NE(GetWindowLongPtrW(w.Named("Label11"), GWL_STYLE) & SS_NOPREFIX, 0);
}

// The status line says what the last run came to; the title names the file
// held and marks changes; the memo's edits count.
TEST(WindowTells, TheLastRunsOutcomeAndTheFileHeld) {
    Window w;
    EXPECT_EQ(Text(w->StatusLine()), L"Подключено: COM1");
    EXPECT_EQ(Placement(w->StatusLine()).top, 404);
    EXPECT_EQ(Text(w->Handle()), L"Конфигуратор ВМТ-Р версия 2.0");
    SendMessageW(w.Named("B_VK"), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(w->Handle()), L"*Конфигуратор ВМТ-Р версия 2.0");
    SendMessageW(w.Named("B_Nop"), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(w->Handle()), L"Конфигуратор ВМТ-Р версия 2.0");
    SetFocus(w->Memo());
    PostMessageW(w->Memo(), WM_CHAR, L'7', 1);
    Pump();
    EXPECT_EQ(Text(w->Handle()), L"*Конфигуратор ВМТ-Р версия 2.0");
    SetWindowTextW(w->Memo(), L"");
    SendMessageW(w.Named("B_IK"), BM_CLICK, 0, 0);
    SendMessageW(w.Named("B_Prog"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Rules().Verifying(); }));
    EXPECT_EQ(Text(w->StatusLine()), L"Записано; проверка: чтение устройства… — COM1");
    ASSERT_TRUE(PumpUntil([&] { return w.Rules().Runs().Idle(); }));
    EXPECT_EQ(Text(w->StatusLine()).rfind(L"Записано и проверено — ", 0), 0u) << Utf8(Text(w->StatusLine()));
    EXPECT_EQ(Text(w->Handle()), L"Конфигуратор ВМТ-Р версия 2.0");
    EXPECT_TRUE(w.errors.empty());
}

// The system's own boxes, over the window that asks, their buttons in
// Russian whatever the system's language.
TEST(WindowTells, ItsQuestionsInRussianOverItsOwnWindow) {
    Window w;
    SetWindowPos(w->Handle(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    struct Seen {
        std::wstring yes, no, cancel;
        RECT box{}, owner{};
    } seen;
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", nullptr));) {
            DWORD process = 0;
            GetWindowThreadProcessId(box, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(box)) continue;
            auto* into = reinterpret_cast<Seen*>(GetPropW(GetWindow(box, GW_OWNER), L"vmtr-seen"));
            into->yes = WindowText(GetDlgItem(box, IDYES));
            into->no = WindowText(GetDlgItem(box, IDNO));
            into->cancel = WindowText(GetDlgItem(box, IDCANCEL));
            GetWindowRect(box, &into->box);
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
    });
    SetPropW(w->Handle(), L"vmtr-seen", &seen);
    const int answer = OwnedMessageBox(w->Handle(), L"Сохранить изменения?", L"vmtr-config",
                                       MB_YESNOCANCEL | MB_ICONWARNING);
    RemovePropW(w->Handle(), L"vmtr-seen");
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(seen.yes, L"&Да");
    EXPECT_EQ(seen.no, L"&Нет");
    EXPECT_EQ(seen.cancel, L"Отмена");
    RECT owner;
    GetWindowRect(w->Handle(), &owner);
    EXPECT_LE(std::abs((seen.box.left + seen.box.right) - (owner.left + owner.right)), 2);
    EXPECT_LE(std::abs((seen.box.top + seen.box.bottom) - (owner.top + owner.bottom)), 2);
}

// A .cfg file dropped onto the window loads as "Прочитать из файла" does;
// other files are refused, saying what is taken.
TEST(WindowTakes, AConfigurationFileDroppedOntoIt) {
    Window w;
    ParamTable site = StartParams();
    site[CodeParam].values.Put(0, "AMI");
    const fs::path file = fs::temp_directory_path() / L"vmtr-win32-перетащен.cfg";
    const std::u8string spelt = file.u8string();
    SaveConfig(std::string(spelt.begin(), spelt.end()), site);
    const auto drop = [&](const std::vector<std::wstring>& paths) {
        size_t chars = 1;
        for (const std::wstring& p : paths) chars += p.size() + 1;
        const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
        auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
        files->pFiles = sizeof(DROPFILES);
        files->fWide = TRUE;
        auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES));
        for (const std::wstring& p : paths) names = std::copy(p.begin(), p.end(), names) + 1;
        GlobalUnlock(memory);
        SendMessageW(w->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
        Pump();
    };
    drop({L"C:\\windows\\win.ini"});
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(Utf8(w.errors[0]), "Only a configuration file (.cfg) can be dropped onto the window, one at a time.");
    drop({file.wstring()});
    EXPECT_EQ(Text(w.Box(box::Code)), L"AMI");
    EXPECT_EQ(Text(w->Handle()), L"vmtr-win32-перетащен.cfg — Конфигуратор ВМТ-Р версия 2.0");
    EXPECT_TRUE(w.questions.empty());
    EXPECT_TRUE(GetWindowLongPtrW(w->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    fs::remove(file);
}

// The port choice is as wide as the address typed; an address whose server
// does not speak leaves the window live while the status line says it
// connects, and Escape in the box gives the attempt up.
TEST(WindowStaysLive, WhileAnAddressOpens) {
    Window w;
    const HWND port = w.Box(box::Connect);
    EXPECT_EQ(Placement(port).right - Placement(port).left, 73);
    SilentServer server;
    TypeInto(port, Wide(server.Address()));
    const RECT wide = Placement(port);
    EXPECT_GT(wide.right - wide.left, 73);
    EXPECT_LE(wide.right, 225);
    RECT field;
    GetClientRect(EditOf(port), &field);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(port, WM_GETFONT, 0, 0));
    EXPECT_GE(field.right, TextSize(port, font, Wide(server.Address())).cx);
    PressKey(EditOf(port), VK_RETURN);
    // Enter was handled, and its messages are, while the attempt goes on.
    EXPECT_TRUE(w.Rules().Connecting());
    PumpUntil([] { return false; }, 0.3);
    EXPECT_TRUE(w.Rules().Connecting());
    EXPECT_EQ(Utf8(Text(w->StatusLine())), "Подключение к " + server.Address() + "…");
    SendMessageW(w.Named("B_Prog"), BM_CLICK, 0, 0);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(Utf8(w.errors[0]).rfind(server.Address() + " is not open yet", 0), 0u) << Utf8(w.errors[0]);
    SetFocus(EditOf(port));
    PressKey(EditOf(port), VK_ESCAPE);
    EXPECT_FALSE(w.Rules().Connecting());
    EXPECT_EQ(Utf8(Text(w->StatusLine())), "Подключение к " + server.Address() + " прервано");
    TypeInto(port, L"COM1");
    EXPECT_EQ(Placement(port).right - Placement(port).left, 73);
}

// Alt and a letter of the Russian keyboard: each command and each stream
// setting's label has its access key, the label's giving its box the focus.
TEST(WindowKeys, AccessKeysReachTheCommandsAndTheSettings) {
    Window w;
    const std::pair<wchar_t, int> boxes[] = {
        {L'с', box::Sync}, {L'у', box::Atten}, {L'к', box::Code}, {L'г', box::Signal},
        {L'в', box::Loop}, {L'а', box::Quartz}, {L'д', box::Connect},
    };
    for (const auto& [letter, b] : boxes) {
        SetFocus(w.Box(box::Kit(5)));
        AltKey(letter);
        EXPECT_EQ(FocusedControl(), w.Box(b)) << BoxName(b);
    }
    int dialogs = 0;
    w->RunFileDialog = [&](FileDialog, OPENFILENAMEW&) {
        ++dialogs;
        return false;
    };
    SetFocus(w.Box(box::Kit(5)));
    AltKey(L'п');
    AltKey(L'з');
    EXPECT_EQ(dialogs, 2);
    AltKey(L'р');
    EXPECT_FALSE(w.Rules().Runs().Idle());
}

// Smaller than its layout, the window scrolls and Tab brings the control it
// reaches into view; where the screen has room it keeps its layout's size
// as its smallest.
TEST(WindowFits, ScrollingWhereItIsSmaller) {
    Window w;
    MINMAXINFO sizes{};
    SendMessageW(w->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&sizes));
    RECT outer;
    GetWindowRect(w->Handle(), &outer);
    EXPECT_EQ(sizes.ptMinTrackSize.x, outer.right - outer.left);
    EXPECT_EQ(sizes.ptMinTrackSize.y, outer.bottom - outer.top);
    RECT client;
    GetClientRect(w->Handle(), &client);
    EXPECT_EQ(client.bottom, 422);
    EXPECT_FALSE(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));

    // As on a screen whose work area is smaller: the window may be smaller.
    SUBCLASSPROC smallScreen = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) -> LRESULT {
        const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        if (message == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {100, 100};
        return result;
    };
    SetWindowSubclass(w->Handle(), smallScreen, 1, 0);
    SetWindowPos(w->Handle(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_TRUE(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & WS_VSCROLL);
    EXPECT_TRUE(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & WS_HSCROLL);
    SetFocus(w.Named("B_Uncode"));
    PressKey(w.Named("B_Uncode"), VK_TAB);  // on to the port choice, below
    SetFocus(w.Named("B_Load"));
    PressKey(w.Named("B_Load"), VK_TAB);  // B_Prog, at 352..377 of the page
    EXPECT_EQ(FocusedControl(), w.Named("B_Prog"));
    GetClientRect(w->Handle(), &client);
    const RECT prog = Placement(w.Named("B_Prog"));
    EXPECT_GE(prog.top, 0);
    EXPECT_LE(prog.bottom, client.bottom);
    EXPECT_GT(w->Scrolled().y, 0);
    SendMessageW(w->Handle(), WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(w->Scrolled().y, 0);
    EXPECT_EQ(Placement(w.Named("B_Prog")).top, 352);
    SetWindowPos(w->Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_FALSE(GetWindowLongPtrW(w->Handle(), GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
    RemoveWindowSubclass(w->Handle(), smallScreen, 1);
}

int main(int argc, char** argv) {
    RegisterWindowClasses(GetModuleHandleW(nullptr));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
