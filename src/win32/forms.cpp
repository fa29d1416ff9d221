#include "win32/forms.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <utility>

#include "serial/serial_port.h"
#include "protocol/frames.h"
#include "sim/simulated_line.h"
#include "win32/text.h"

namespace vmtr {

namespace {

// The window's own messages.
constexpr UINT kRunJobs = WM_APP + 1;  // hand-overs from a port's thread are queued
constexpr UINT kTick = TForm1::TickMessage;
constexpr UINT kPicked = WM_APP + 3;   // an item was picked in box wParam

// Control identifiers.
constexpr int kFirstBoxId = 1000;     // + box number
constexpr int kFirstPresetId = 2000;  // + Preset
constexpr int kLoadId = 3001, kSaveId = 3002, kUncodeId = 3003, kProgId = 3004;

constexpr wchar_t kForm1Class[] = L"TForm1";
constexpr wchar_t kForm2Class[] = L"TForm2";

// The windows' client areas at 96 dpi.
constexpr SIZE kForm1Client = {632, 406};
constexpr SIZE kForm2Client = {187, 88};

RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

// The outer size of a window whose client area is `client` at `dpi`.
SIZE WindowSize(HWND window, SIZE client, UINT dpi) {
    using AdjustCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<AdjustCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    RECT r = {0, 0, Scaled(client.cx, dpi), Scaled(client.cy, dpi)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    if (adjustForDpi)
        adjustForDpi(&r, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    return {r.right - r.left, r.bottom - r.top};
}

HWND EditOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndItem;
}

HWND ListOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndList;
}

bool IsPushButton(HWND window) {
    wchar_t name[16];
    return window && GetClassNameW(window, name, 16) && lstrcmpiW(name, WC_BUTTONW) == 0 &&
           (GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
}

// Ctrl+Backspace: the word before the caret goes, with the selection (the
// completed part) after it; a plain edit control would type a box
// character instead.
void DeleteWordBefore(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring text = WindowText(edit);
    while (start > 0 && iswspace(text[start - 1])) --start;
    while (start > 0 && !iswspace(text[start - 1])) --start;
    SendMessageW(edit, EM_SETSEL, start, end);
    SendMessageW(edit, WM_CLEAR, 0, 0);
}

bool CtrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

}  // namespace

namespace {

// The memo lets Tab move on to the next control: a record holds no tabs.
LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_NCDESTROY) RemoveWindowSubclass(memo, MemoProc, 0);
    LRESULT result = DefSubclassProc(memo, message, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (message == WM_GETDLGCODE && key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
        result &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
    return result;
}

}  // namespace

// ------------------------------------------------------------ the error box

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return TitleOfProgram(std::wstring(path, length));
}

std::wstring TitleOfProgram(const std::wstring& path) {
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.find(L'.'));
    if (name.size() > 1) CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
    return name;
}

std::function<void(HWND, const std::wstring&, const std::wstring&)> ErrorBox =
    [](HWND owner, const std::wstring& caption, const std::wstring& text) {
        MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    };

std::function<bool(HWND, const std::wstring&, const std::wstring&)> QuestionBox =
    [](HWND owner, const std::wstring& caption, const std::wstring& text) {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    };

// -------------------------------------------------------- the message loop

void DispatchWindowMessage(MSG& message) {
    // Tab, Shift+Tab, Enter and Escape move and press as in a dialog.
    const HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    wchar_t name[16] = L"";
    if (root) GetClassNameW(root, name, 16);
    if ((lstrcmpW(name, kForm1Class) == 0 || lstrcmpW(name, kForm2Class) == 0) && IsDialogMessageW(root, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchWindowMessage(message);
    return static_cast<int>(message.wParam);
}

void Win32MainThreadQueue::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    PostMessageW(window_, message_, 0, 0);
}

void Win32MainThreadQueue::RunJobs() {
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void RegisterWindowClasses(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW form{};
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!form.hIcon) form.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpfnWndProc = TForm1::Proc;
    form.lpszClassName = kForm1Class;
    RegisterClassW(&form);
    form.lpfnWndProc = TForm2::Proc;
    form.lpszClassName = kForm2Class;
    RegisterClassW(&form);
    Gauge::Register(instance);
}

// ------------------------------------------------------------------ Form2

TForm2::TForm2(HINSTANCE instance) {
    Handle = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kForm2Class, L"Ошибка",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 413, 445, 0, 0, nullptr, nullptr,
                             instance, this);
    const UINT dpi = DpiOf(Handle);
    fonts_ = std::make_unique<Fonts>(dpi);
    Label1 = CreateWindowExW(0, WC_STATICW, L"Нет связи с устройством", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                             0, 0, 0, 0, Handle, nullptr, instance, nullptr);
    B_OK = CreateWindowExW(0, WC_BUTTONW, L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                           Handle, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
    PlaceAll({{Label1, At(32, 8, 0, 0), FontKind::Normal, true}, {B_OK, At(64, 56, 65, 25)}}, dpi, *fonts_);
    const SIZE size = WindowSize(Handle, kForm2Client, dpi);
    SetWindowPos(Handle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TForm2::~TForm2() { DestroyWindow(Handle); }

void TForm2::Show() {
    SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TForm2::B_OKClick() { ShowWindow(Handle, SW_HIDE); }

LRESULT CALLBACK TForm2::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_COMMAND:
            // B_OK, Enter and Escape close the window, which hides it.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) form->B_OKClick();
            return 0;
        case WM_CLOSE: form->B_OKClick(); return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------------ Form1

TForm1::TForm1(TForm2& errorWindow, HINSTANCE instance, const std::optional<std::string>& file, SimDevice* simulated)
    : form2_(errorWindow), instance_(instance) {
    Handle = CreateWindowExW(0, kForm1Class, L"Конфигуратор ВМТ-Р версия 2.0",
                             WS_OVERLAPPEDWINDOW, 207, 182, 0, 0, nullptr, nullptr, instance, this);
    dpi_ = DpiOf(Handle);
    fonts_ = std::make_unique<Fonts>(dpi_);
    BuildControls();
    PlaceAll(layout_, dpi_, *fonts_);
    const SIZE size = WindowSize(Handle, kForm1Client, dpi_);
    SetWindowPos(Handle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    mainThread_ = std::make_unique<Win32MainThreadQueue>(Handle, kRunJobs);
    timer_ = std::make_unique<TickTimer>(Handle, kTick);
    RunFileDialog = [](FileDialog kind, OPENFILENAMEW& dialog) {
        return (kind == FileDialog::Save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog)) != FALSE;
    };
    configurator_ = std::make_unique<TConfigurator>(*this, [this, simulated](const PortAddress& address) {
        std::unique_ptr<SerialLine> line;
        if (simulated && address.name == "COM1")
            line = std::make_unique<SimulatedLine>(address.name, *simulated, *mainThread_);
        else
            line = std::make_unique<SerialPort>(address, BaudRate, *mainThread_);
        return line;
    });
    configurator_->FormCreate(file);
}

TForm1::~TForm1() {
    // The port and its thread go first: nothing is handed to a window that is gone.
    configurator_.reset();
    timer_.reset();
    DestroyWindow(Handle);
}

HWND TForm1::Child(const wchar_t* windowClass, const std::wstring& text, DWORD style, int id, RECT at96,
                   FontKind font, bool fitsText) {
    const DWORD exStyle = lstrcmpiW(windowClass, WC_EDITW) == 0 ? WS_EX_CLIENTEDGE : 0;
    const HWND hwnd = CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                                      Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    layout_.push_back({hwnd, at96, font, fitsText});
    return hwnd;
}

HWND TForm1::MakeLabel(const std::wstring& text, int left, int top) {
    return Child(WC_STATICW, text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, At(left, top, 0, 0), FontKind::Bold, true);
}

HWND TForm1::MakeButton(const std::wstring& text, int id, RECT at96) {
    return Child(WC_BUTTONW, text, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, id, at96);
}

HWND TForm1::MakeGroup(const std::wstring& caption, RECT at96) {
    return Child(WC_BUTTONW, caption, WS_VISIBLE | BS_GROUPBOX, 0, at96);
}

HWND TForm1::MakeBox(int b, RECT at96) {
    const DWORD visible = b == box::Version ? 0 : WS_VISIBLE;
    const HWND combo = Child(WC_COMBOBOXW, L"", visible | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                             kFirstBoxId + b, at96);
    for (const std::string& item : BoxItems(b))
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromCp1251(item).c_str()));
    SetWindowSubclass(EditOf(combo), EditProc, static_cast<UINT_PTR>(b), reinterpret_cast<DWORD_PTR>(this));
    Boxes[static_cast<size_t>(b)] = combo;
    return combo;
}

// Made in the keyboard's order: Tab follows the order in which the
// controls were made. The group boxes come last, beneath the controls they
// hold, which they would otherwise paint over.
void TForm1::BuildControls() {
    // Stream settings, inside GB_E1 at 8, 8.
    struct Row {
        int box;
        const wchar_t* label;
        int labelTop, comboLeft, comboTop;
    };
    const Row rows[] = {
        {box::Sync, L"Синхронизация", 20, 112, 12},     {box::Atten, L"Чувствительность", 44, 128, 36},
        {box::Code, L"Кодировка", 68, 88, 60},          {box::Signal, L"Сигнализация", 92, 104, 84},
        {box::Loop, L"Заворот потока", 116, 112, 108}, {box::Quartz, L"Кварцевый генер.", 140, 128, 132},
    };
    constexpr POINT e1 = {8, 8};
    for (size_t i = 0; i < std::size(rows); ++i) StreamLabels[i] = MakeLabel(rows[i].label, e1.x + 8, e1.y + rows[i].labelTop);
    for (int b : {box::Code, box::Signal, box::Quartz, box::Atten, box::Sync, box::Loop}) {
        const Row& row = *std::find_if(std::begin(rows), std::end(rows), [b](const Row& r) { return r.box == b; });
        MakeBox(b, At(e1.x + row.comboLeft, e1.y + row.comboTop, 73, 21));
    }

    // Kits, in four groups inside GB_Analog at 232, 8, then the presets.
    constexpr POINT analog = {232, 8};
    for (int group = 0; group < 4; ++group) {
        const POINT g = {analog.x + 8 + 96 * group, analog.y + 16};
        for (int k = 0; k < 8; ++k) {
            const int channel = group * 8 + k;
            wchar_t digits[3];
            wsprintfW(digits, L"%02X", channel);
            KitLabels[static_cast<size_t>(channel)] = MakeLabel(digits, g.x + 10, g.y + 24 + 24 * k);
            MakeBox(box::Kit(channel), At(g.x + 32, g.y + 16 + 24 * k, 49, 21));
        }
    }
    struct PresetButton {
        HWND* button;
        Preset preset;
        int left, width;
    };
    const PresetButton presets[] = {
        {&B_IK, Preset::IK, 8, 57},     {&B_VK, Preset::VK, 72, 57},   {&B_IKVK, Preset::IKVK, 136, 49},
        {&B_VKIK, Preset::VKIK, 192, 49}, {&B_DKI, Preset::DKI, 248, 57}, {&B_Nop, Preset::None, 312, 57},
    };
    for (const PresetButton& p : presets)
        *p.button = MakeButton(WideFromCp1251(RuleOf(p.preset).caption), kFirstPresetId + static_cast<int>(p.preset),
                               At(analog.x + p.left, analog.y + 240, p.width, 25));

    // Extra records, inside GB_Extra at 232, 312: wrapped at the memo's width.
    M_Extra = Child(WC_EDITW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                    0, At(232 + 8, 312 + 16, 377, 65), FontKind::Memo);
    SetWindowSubclass(M_Extra, MemoProc, 0, 0);

    B_Save = MakeButton(L"Записать в файл", kSaveId, At(8, 288, 145, 25));
    B_Load = MakeButton(L"Прочитать из файла", kLoadId, At(8, 256, 145, 25));
    B_Prog = MakeButton(L"Программирование ВМТ-Р", kProgId, At(8, 352, 145, 25));
    B_Uncode = MakeButton(L"Чтение настроек ВМТ-Р", kUncodeId, At(8, 320, 145, 25));
    Label39 = MakeLabel(L"Подключение", 16, 184);
    MakeBox(box::Connect, At(104, 176, 73, 21));

    G_Prog = std::make_unique<Gauge>(Handle, instance_, ImageSize);
    layout_.push_back({G_Prog->Handle(), At(8, 384, 145, 17)});
    Label40 = MakeLabel(L"Версия", 16, 8);
    ShowWindow(Label40, SW_HIDE);
    MakeBox(box::Version, At(72, 8, 73, 21));
    E_Version = Child(WC_EDITW, L"", WS_DISABLED, 0, At(152, 8, 73, 21));

    // A group box inside another is made before it, so that it lies above
    // it: the outer box would clip it away.
    GB_E1 = MakeGroup(L"Цифровой поток", At(8, 8, 217, 161));
    for (int group = 0; group < 4; ++group)
        KitGroups[static_cast<size_t>(group)] =
            MakeGroup(L"АЛ" + std::to_wstring(group), At(analog.x + 8 + 96 * group, analog.y + 16, 89, 217));
    GB_Analog = MakeGroup(L"Аналоговые комплекты", At(232, 8, 393, 297));
    GB_Extra = MakeGroup(L"Дополнительно", At(232, 312, 393, 89));
}

// ------------------------------------------------------------- messages

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form || !form->Handle) return DefWindowProcW(hwnd, message, wParam, lParam);
    return form->Handle_(message, wParam, lParam);
}

LRESULT TForm1::Handle_(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case kRunJobs:
            if (mainThread_) mainThread_->RunJobs();
            return 0;
        case kTick:
            if (timer_ && timer_->TakeTick(wParam)) configurator_->Timer1_Timer();
            return 0;
        case kPicked: {
            const int b = static_cast<int>(wParam);
            pickPending_[static_cast<size_t>(b)] = false;
            const auto item = static_cast<int>(SendMessageW(Boxes[static_cast<size_t>(b)], CB_GETCURSEL, 0, 0));
            if (item >= 0 && configurator_) configurator_->BoxPicked(b, item);
            return 0;
        }
        case WM_DPICHANGED:
            DpiChanged(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_PAINT:
            if (OnFirstPaint) {
                DefWindowProcW(Handle, message, wParam, lParam);
                std::exchange(OnFirstPaint, nullptr)();
                return 0;
            }
            break;
        case WM_CLOSE:
            // FormClose: closing the main window ends the program, even while
            // the error window is open; while a programming run is under way
            // the operator is asked first.
            if (configurator_ && !configurator_->MayClose()) return 0;
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(Handle, message, wParam, lParam);
}

void TForm1::Command(int id, int code, HWND control) {
    if (id >= kFirstBoxId && id < kFirstBoxId + box::Count) return BoxNotified(id - kFirstBoxId, code);
    if (id == IDOK) {
        // Enter on a button presses it.
        if (IsPushButton(GetFocus())) SendMessageW(GetFocus(), BM_CLICK, 0, 0);
        return;
    }
    if (code != BN_CLICKED || !control) return;
    if (id >= kFirstPresetId && id <= kFirstPresetId + static_cast<int>(Preset::None))
        return configurator_->PresetClick(static_cast<Preset>(id - kFirstPresetId));
    switch (id) {
        case kLoadId: return configurator_->B_Load_Click();
        case kSaveId: return configurator_->B_SaveClick();
        case kUncodeId: return configurator_->B_UncodeClick();
        case kProgId: return configurator_->B_ProgClick();
    }
}

void TForm1::BoxNotified(int b, int code) {
    const HWND combo = Boxes[static_cast<size_t>(b)];
    switch (code) {
        case CBN_EDITCHANGE:
            if (showing_) return;
            configurator_->BoxTyped(b, Cp1251FromWide(WindowText(EditOf(combo))), editing_ == b && deleting_);
            return;
        case CBN_SELCHANGE:
            // While the list is open the arrow keys only move through it;
            // the item is picked when it closes (CBN_SELENDOK).
            if (SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) return;
            [[fallthrough]];
        case CBN_SELENDOK:
            // One pick may bring both notifications: it is told once.
            if (!pickPending_[static_cast<size_t>(b)]) {
                pickPending_[static_cast<size_t>(b)] = true;
                PostMessageW(Handle, kPicked, static_cast<WPARAM>(b), 0);
            }
            return;
        case CBN_DROPDOWN: {
            if (b != box::Connect) return;
            configurator_->PortListOpening();
            // The list is as wide as its longest item: device names are long.
            const auto font = reinterpret_cast<HFONT>(SendMessageW(combo, WM_GETFONT, 0, 0));
            int widest = 0;
            const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                std::wstring item(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)), L'\0');
                SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
                widest = std::max(widest, static_cast<int>(TextSize(combo, font, item).cx));
            }
            SendMessageW(combo, CB_SETDROPPEDWIDTH, widest + Scaled(8, dpi_) + GetSystemMetrics(SM_CXVSCROLL), 0);
            return;
        }
    }
}

// Every message to a box's edit line passes here: what a key does to the
// text is known only here, and the edit and its combo box change their
// selection after telling of an edit, so what the rules decide is shown
// once they are done.
LRESULT CALLBACK TForm1::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR b,
                                  DWORD_PTR form) {
    return reinterpret_cast<TForm1*>(form)->EditMessage(static_cast<int>(b), edit, message, wParam, lParam);
}

LRESULT TForm1::EditMessage(int b, HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    bool deletes = false;
    const bool wordBack = message == WM_KEYDOWN && wParam == VK_BACK && CtrlHeld();
    switch (message) {
        case WM_KEYDOWN: deletes = wParam == VK_DELETE || wordBack; break;  // Shift+Delete cuts
        case WM_CHAR:
            // Ctrl+Backspace's own character, if the keyboard makes one, is dropped.
            if (wParam == 0x7F) return 0;
            deletes = wParam == VK_BACK || wParam == 0x18 /* Ctrl+X */;
            break;
        case WM_CUT:
        case WM_CLEAR: deletes = true; break;
        case WM_NCDESTROY: RemoveWindowSubclass(edit, EditProc, static_cast<UINT_PTR>(b)); break;
    }
    const int outerEditing = editing_;
    const bool outerDeleting = deleting_;
    editing_ = b;
    deleting_ = deletes || (outerEditing == b && outerDeleting);
    const LRESULT result = wordBack ? (DeleteWordBefore(edit), 0) : DefSubclassProc(edit, message, wParam, lParam);
    editing_ = outerEditing;
    deleting_ = outerDeleting;
    if (editing_ < 0 && pendingShow_) {
        const BoxShown shown = *pendingShow_;
        pendingShow_.reset();
        Apply(shown);
    }
    return result;
}

// ------------------------------------------------------- what it is told

void TForm1::ShowBox(int b, int item, const std::optional<std::string>& text, size_t selectFrom) {
    const BoxShown shown{b, item, text, selectFrom};
    if (editing_ == b)
        pendingShow_ = shown;
    else
        Apply(shown);
}

// The item is selected in the box's list itself, so that the edit line
// keeps its text; no change is told.
void TForm1::Apply(const BoxShown& shown) {
    const HWND combo = Boxes[static_cast<size_t>(shown.box)];
    const HWND edit = EditOf(combo);
    showing_ = true;
    if (shown.text) {
        const std::wstring text = WideFromCp1251(*shown.text);
        if (WindowText(edit) != text) SetWindowTextW(edit, text.c_str());
    }
    SendMessageW(ListOf(combo), LB_SETCURSEL, static_cast<WPARAM>(shown.item), 0);
    // The completed part selected, the caret where typing stopped.
    if (shown.text) SendMessageW(edit, EM_SETSEL, shown.text->size(), shown.selectFrom);
    showing_ = false;
}

void TForm1::ShowBoxItems(int b, const std::vector<std::string>& items) {
    const HWND combo = Boxes[static_cast<size_t>(b)];
    const HWND edit = EditOf(combo);
    const std::wstring text = WindowText(edit);
    showing_ = true;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromCp1251(item).c_str()));
    if (WindowText(edit) != text) SetWindowTextW(edit, text.c_str());
    showing_ = false;
}

void TForm1::EnableBox(int b, bool enabled) { EnableWindow(Boxes[static_cast<size_t>(b)], enabled); }

void TForm1::ShowExtraLines(const std::vector<std::string>& lines) {
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? L"\r\n" : L"") + WideFromCp1251(lines[i]);
    SetWindowTextW(M_Extra, text.c_str());
}

std::vector<std::wstring> TForm1::MemoLines() const {
    const std::wstring text = WindowText(M_Extra);
    const auto count = static_cast<int>(SendMessageW(M_Extra, EM_GETLINECOUNT, 0, 0));
    std::vector<std::wstring> lines;
    for (int i = 0; i < count; ++i) {
        const auto start = static_cast<size_t>(SendMessageW(M_Extra, EM_LINEINDEX, static_cast<WPARAM>(i), 0));
        const auto length = static_cast<size_t>(SendMessageW(M_Extra, EM_LINELENGTH, start, 0));
        lines.push_back(text.substr(start, length));
    }
    // The empty line after a final line break (or of an empty memo) is not a line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::vector<std::string> TForm1::ExtraLines() {
    std::vector<std::string> lines;
    for (const std::wstring& line : MemoLines()) lines.push_back(Cp1251FromWide(line));
    return lines;
}

void TForm1::ShowError(const std::string& text) { ErrorBox(Handle, ApplicationTitle(), Wide(text)); }

bool TForm1::AskYesNo(const std::string& question) { return QuestionBox(Handle, ApplicationTitle(), Wide(question)); }

// The dialog starts in the current folder, offering the name of the file
// last chosen in it; a name typed without an extension gets ".cfg".
std::optional<std::string> TForm1::ChooseFile(FileDialog kind) {
    std::wstring& last = lastChosen_[kind == FileDialog::Save ? 1 : 0];
    std::wstring file = last.substr(last.find_last_of(L"\\/") == std::wstring::npos ? 0 : last.find_last_of(L"\\/") + 1);
    file.resize(32768, L'\0');
    std::wstring folder(MAX_PATH * 4, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    static constexpr wchar_t kFilter[] = L"конфигурация\0*.cfg\0все файлы\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Handle;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrDefExt = L"cfg";
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (!RunFileDialog(kind, dialog)) return std::nullopt;
    last = file.c_str();
    return Utf8(last);
}

void TForm1::DpiChanged(UINT dpi, const RECT* suggested) {
    auto fonts = std::make_unique<Fonts>(dpi);
    dpi_ = dpi;
    PlaceAll(layout_, dpi_, *fonts);
    fonts_ = std::move(fonts);  // the old ones are no longer in use
    SetWindowPos(Handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace vmtr
