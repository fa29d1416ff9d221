#include "win32/forms.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "os/wide.h"

namespace vmtr {

namespace {

// The window's own messages.
constexpr UINT kRunJobs = WM_APP + 1;  // hand-overs from a port's thread are queued
constexpr UINT kTick = MainWindow::TickMessage;
constexpr UINT kPicked = WM_APP + 3;   // an item was picked in box wParam
constexpr UINT kPortLeft = WM_APP + 4;  // the port choice lost the focus
constexpr UINT kShowFocus = WM_APP + 5;  // the focus moved by the keyboard: into view
constexpr UINT kAccessKey = WM_APP + 6;  // Alt and a letter (wParam): 1 when a control took it

// The windows' classes: the names they have always had.
constexpr wchar_t kMainClass[] = L"TForm1";
constexpr wchar_t kNoAnswerClass[] = L"TForm2";

// The outer size of a window whose client area is `client` at `dpi`.
SIZE WindowSize(HWND window, SIZE client, UINT dpi) {
    using AdjustCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    // Looked up once at run time, because only Windows 10 and later have it; linked directly, it
    // would keep the program from starting on an older Windows.
    static const auto adjustForDpi = reinterpret_cast<AdjustCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    // Only the client area is scaled here and the frame is added after, since Windows sizes the
    // frame itself. At 144 dpi Form1's 632 by 406 becomes 948 by 609.
    RECT r = {0, 0, Scaled(client.cx, dpi), Scaled(client.cy, dpi)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    // Without the newer call the frame is that of the system's resolution, which is also what
    // DpiOf falls back to.
    if (adjustForDpi)
        adjustForDpi(&r, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    // The frame moves left and top below zero, so the size is the difference of the corners and
    // not right and bottom alone.
    return {r.right - r.left, r.bottom - r.top};
}

// The edit line inside a combo box; null if Windows does not answer, as the structure starts
// zeroed.
HWND EditOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndItem;
}

// The list that drops down is a window of its own. Talking to it directly selects an item without
// the combo box copying that item into its edit line.
HWND ListOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    return info.hwndList;
}

// Whether a box has `item` selected and its text in the edit line (-1:
// none, and an empty line).
bool ShowsItem(HWND combo, int item) {
    if (SendMessageW(combo, CB_GETCURSEL, 0, 0) != item) return false;
    std::wstring text;
    if (item >= 0) {
        text.resize(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item), 0)));
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text.data()));
    }
    return WindowText(EditOf(combo)) == text;
}

// Group boxes are of the class "Button" too, so the type in the style's low bits decides: a plain
// push button is 0, a default one 1, and the other kinds are higher. A null window, as when
// nothing has the focus, gives false.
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
    // With "abc def " and the caret at 8, the first loop steps back over the space to 7 and the
    // second over the word to 4, so "def " goes. At the start of the text both loops stop at once.
    const std::wstring text = WindowText(edit);
    while (start > 0 && iswspace(text[start - 1])) --start;
    while (start > 0 && !iswspace(text[start - 1])) --start;
    // The end stays where it was, so a selection after the caret is removed along with the word.
    SendMessageW(edit, EM_SETSEL, start, end);
    // Sent to the edit itself, so it passes through EditMessage again, nested in the key's
    // message, and the change is told as a deletion.
    SendMessageW(edit, WM_CLEAR, 0, 0);
}

// The key's state as of the message being handled; the high bit, which makes the value negative,
// means it is down.
bool CtrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

// The window a procedure serves, from WM_NCCREATE on.
template <class Window>
Window* WindowOf(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    return reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace

// ------------------------------------------------------------ the error box

namespace {

// Whether box `b` takes its items from the machine (the port choice).
bool MachineItems(int b) {
    const WindowLayout& layout = MainWindowLayout();
    return layout.controls[static_cast<size_t>(ControlOfBox(layout, b))].machineItems;
}

}  // namespace

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return Wide(TitleOfProgram(Utf8(std::wstring(path, length))));
}

// Where the program's own words go: the console or the file it was started
// with when there is one, a message box otherwise (started from Explorer).
void Tell(const std::string& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0, written = 0;
    if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const std::wstring wide = Wide(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        MessageBoxW(nullptr, Wide(text).c_str(), ApplicationTitle().c_str(),
                    MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    }
}

namespace {

// The box OwnedMessageBox is making on this thread: the hook that sees it
// come, and its owner.
thread_local HHOOK boxHook = nullptr;
thread_local HWND boxOwner = nullptr;

// The box about to show: its buttons in Russian, and over its owner (within
// the owner's screen's work area) rather than at the screen's centre.
LRESULT CALLBACK BoxComing(int code, WPARAM wParam, LPARAM lParam) {
    const auto box = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = L"";
    if (code != HCBT_ACTIVATE || !GetClassNameW(box, name, 16) || lstrcmpW(name, L"#32770") != 0)
        return CallNextHookEx(nullptr, code, wParam, lParam);
    UnhookWindowsHookEx(std::exchange(boxHook, nullptr));  // boxes it shows in turn are left alone
    const std::pair<int, const wchar_t*> texts[] = {{IDYES, L"&Да"}, {IDNO, L"&Нет"}, {IDCANCEL, L"Отмена"}};
    for (const auto& [id, text] : texts)
        if (const HWND button = GetDlgItem(box, id)) SetWindowTextW(button, text);
    if (boxOwner && IsWindowVisible(boxOwner)) {
        RECT over, self;
        GetWindowRect(boxOwner, &over);
        GetWindowRect(box, &self);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(boxOwner, MONITOR_DEFAULTTONEAREST), &monitor);
        const PlacedWindow placed = PlaceInWorkArea(
            {(over.left + over.right - (self.right - self.left)) / 2, (over.top + over.bottom - (self.bottom - self.top)) / 2,
             self.right - self.left, self.bottom - self.top},
            {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right - monitor.rcWork.left,
             monitor.rcWork.bottom - monitor.rcWork.top});
        SetWindowPos(box, nullptr, placed.outer.left, placed.outer.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 0;
}

}  // namespace

int OwnedMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxOwner = owner;
    boxHook = SetWindowsHookExW(WH_CBT, BoxComing, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    if (boxHook) UnhookWindowsHookEx(std::exchange(boxHook, nullptr));
    return answer;
}

std::function<void(HWND, const std::wstring&, const std::wstring&)> ErrorBox =
    [](HWND owner, const std::wstring& caption, const std::wstring& text) {
        OwnedMessageBox(owner, text, caption, MB_OK | MB_ICONERROR);
    };

std::function<bool(HWND, const std::wstring&, const std::wstring&)> QuestionBox =
    [](HWND owner, const std::wstring& caption, const std::wstring& text) {
        return OwnedMessageBox(owner, text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    };

std::function<ConfiguratorView::Answer(HWND, const std::wstring&, const std::wstring&)> SaveQuestionBox =
    [](HWND owner, const std::wstring& caption, const std::wstring& text) {
        switch (OwnedMessageBox(owner, text, caption, MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON1)) {
            case IDYES: return ConfiguratorView::Answer::Yes;
            case IDNO: return ConfiguratorView::Answer::No;
            default: return ConfiguratorView::Answer::Cancel;
        }
    };

// -------------------------------------------------------- the message loop

void DispatchWindowMessage(MSG& message) {
    // Tab, Shift+Tab, Enter and Escape move and press as in a dialog.
    const HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    wchar_t name[16] = L"";
    if (root) GetClassNameW(root, name, 16);
    // The main window's access keys are its own: the dialog manager's
    // matching of a letter with the caption's ignores letter case only for
    // Latin letters under Wine ("&Кодировка" took Alt+Shift+К alone).
    if (lstrcmpW(name, kMainClass) == 0 && message.message == WM_SYSCHAR &&
        SendMessageW(root, kAccessKey, message.wParam, 0)) {
        SendMessageW(root, kShowFocus, 0, 0);
        return;
    }
    if ((lstrcmpW(name, kMainClass) == 0 || lstrcmpW(name, kNoAnswerClass) == 0) && IsDialogMessageW(root, &message)) {
        // Tab or an access key moved the focus, perhaps out of what shows.
        if ((message.message == WM_KEYDOWN && message.wParam == VK_TAB) || message.message == WM_SYSCHAR)
            SendMessageW(root, kShowFocus, 0, 0);
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

// Runs until PostQuitMessage, whose exit code comes back in wParam. GetMessageW gives 0 then and
// -1 on an error, and the comparison ends the loop on both.
int RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchWindowMessage(message);
    return static_cast<int>(message.wParam);
}

// May be called from any thread; the job itself runs later, in the thread that owns the window.
void Win32MainThreadQueue::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Posted after the job is in the queue: the other way round, the window could find the queue
    // empty and the job would wait for the next message.
    PostMessageW(window_, message_, 0, 0);
}

// Runs everything queued, in the order of posting. As there is one message for each job, later
// messages may find nothing left, which does no harm.
void Win32MainThreadQueue::RunJobs() {
    for (;;) {
        // Each job is taken out under the lock but run without it, so a job may itself call Post,
        // and one that opens a message box may have RunJobs entered again without being run twice.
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
    form.lpfnWndProc = MainWindow::Proc;
    form.lpszClassName = kMainClass;
    RegisterClassW(&form);
    form.lpfnWndProc = NoAnswerWindow::Proc;
    form.lpszClassName = kNoAnswerClass;
    RegisterClassW(&form);
}

// ------------------------------------------------------------ a layout's window

LayoutWindow::LayoutWindow(const WindowLayout& layout, const wchar_t* windowClass, HINSTANCE instance, DWORD style,
                           DWORD exStyle, void* owner)
    : layout_(layout) {
    handle_ = CreateWindowExW(exStyle, windowClass, Wide(layout.title).c_str(), style, layout.at.left, layout.at.top,
                              0, 0, nullptr, nullptr, instance, owner);
    dpi_ = DpiOf(handle_);
    fonts_ = std::make_unique<Fonts>(dpi_);
    controls_ = MakeControls(handle_, instance, layout, dpi_, *fonts_);
    const std::vector<size_t> order = TabOrder(layout);
    if (!order.empty()) focus_ = controls_[order.front()].hwnd;
    const SIZE size = WindowSize(handle_, {layout.at.width, layout.at.height}, dpi_);
    SetWindowPos(handle_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    built_ = true;
}

LayoutWindow::~LayoutWindow() { Destroy(); }

void LayoutWindow::Destroy() {
    if (handle_) DestroyWindow(handle_);
    handle_ = nullptr;
}

HWND LayoutWindow::Named(const std::string& name) const {
    const int at = ControlNamed(layout_, name);
    return at < 0 ? nullptr : controls_[static_cast<size_t>(at)].hwnd;
}

bool LayoutWindow::Handled(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(handle_, focus)) focus_ = focus;
            } else if (!HIWORD(wParam) && focus_ && !IsChild(handle_, GetFocus())) {
                // Not while minimised, nor when a control has just been
                // given the focus (a click, SetFocus), which activated the
                // window on its way.
                SetFocus(focus_);
            }
            return true;
        case WM_SETFOCUS:
            // The window itself was given the focus: its control takes it.
            if (focus_) SetFocus(focus_);
            return true;
        case WM_DPICHANGED:
            DpiChanged(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return true;
    }
    return false;
}

void LayoutWindow::DpiChanged(UINT dpi, const RECT* suggested) {
    auto fonts = std::make_unique<Fonts>(dpi);
    dpi_ = dpi;
    PlaceAll(controls_, dpi_, *fonts);
    fonts_ = std::move(fonts);  // the old ones are no longer in use
    SetWindowPos(handle_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ------------------------------------------------------- the no-answer window

const LayoutWindow& NoAnswerWindow::Window() const {
    if (!window_)
        window_ = std::make_unique<LayoutWindow>(NoAnswerLayout(), kNoAnswerClass, instance_,
                                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                                                 WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, const_cast<NoAnswerWindow*>(this));
    return *window_;
}

void NoAnswerWindow::Show(HWND over) {
    UINT keep = SWP_NOSIZE;
    RECT owner, self;
    int left = 0, top = 0;
    if (!Visible() && over && GetWindowRect(over, &owner) && GetWindowRect(Handle(), &self)) {
        left = (owner.left + owner.right - (self.right - self.left)) / 2;
        top = (owner.top + owner.bottom - (self.bottom - self.top)) / 2;
    } else {
        keep |= SWP_NOMOVE;  // where it is, or where it was put
    }
    SetWindowPos(Handle(), HWND_TOPMOST, left, top, 0, 0, keep | SWP_SHOWWINDOW);
}

void NoAnswerWindow::Hide() {
    if (window_) ShowWindow(window_->Handle(), SW_HIDE);
}

LRESULT CALLBACK NoAnswerWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = WindowOf<NoAnswerWindow>(hwnd, message, lParam);
    // Until it is made, its messages are the system's.
    if (!window || !window->window_ || !window->window_->Handle()) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (window->window_->Handled(message, wParam, lParam)) return 0;
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) window->Hide();
            return 0;
        case WM_CLOSE: window->Hide(); return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------- the main window

MainWindow::MainWindow(NoAnswerWindow& noAnswer, HINSTANCE instance, const std::optional<std::string>& file,
                       const std::optional<SimBehaviour>& simulatedCom1)
    : noAnswer_(noAnswer),
      // Files dropped onto it arrive as WM_DROPFILES.
      window_(MainWindowLayout(), kMainClass, instance, WS_OVERLAPPEDWINDOW, WS_EX_ACCEPTFILES, this) {
    // The boxes' edit lines and the memo are subclassed the classic way,
    // their own procedures kept and called on: comctl32's SetWindowSubclass
    // looks its data up in the window's properties at every message, which
    // under Wine is a call to its server each time.
    for (const Placed& p : window_.Controls()) {
        const Control& c = *p.control;
        if (c.kind == ControlKind::Box) {
            boxes_[static_cast<size_t>(c.box)] = p.hwnd;
            editProcs_[static_cast<size_t>(c.box)] = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(EditOf(p.hwnd), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
        }
        if (c.kind == ControlKind::Memo) {
            memo_ = p.hwnd;
            memoProc_ = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(memo_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MemoProc)));
        }
        if (c.kind == ControlKind::Gauge) gauge_ = std::make_unique<Gauge>(p.hwnd, window_.WindowFonts().Of(c));
        if (c.kind == ControlKind::Status) status_ = p.hwnd;
        if (c.growth == Growth::WithText) portBox_ = &p;
    }
    FitToWorkArea();
    mainThread_ = std::make_unique<Win32MainThreadQueue>(Handle(), kRunJobs);
    timer_ = std::make_unique<TickTimer>(Handle(), kTick);
    RunFileDialog = [](FileDialog kind, OPENFILENAMEW& dialog) {
        return (kind == FileDialog::Save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog)) != FALSE;
    };
    configurator_ = std::make_unique<Configurator>(*this, *mainThread_, simulatedCom1);
    configurator_->Start(file);
}

MainWindow::~MainWindow() {
    // The port and its thread go first: nothing is handed to a window that is gone.
    configurator_.reset();
    timer_.reset();
    // The window's last messages still find the rest of it.
    window_.Destroy();
}

// ------------------------------------------------------------- messages

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = WindowOf<MainWindow>(hwnd, message, lParam);
    if (!window || !window->Handle()) return DefWindowProcW(hwnd, message, wParam, lParam);
    return window->Message(message, wParam, lParam);
}

LRESULT MainWindow::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    // Until the window is made, what it holds is not there yet.
    if (!window_.Built()) return DefWindowProcW(Handle(), message, wParam, lParam);
    // The controls are placed anew at another resolution from the page's
    // corner.
    if (message == WM_DPICHANGED) ScrollTo({0, 0});
    if (window_.Handled(message, wParam, lParam)) return 0;
    switch (message) {
        case WM_SIZE:
            if (!placingBars_) UpdateScrollBars();
            return 0;
        case WM_VSCROLL:
        case WM_HSCROLL:
            Scrolling(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
            return 0;
        case WM_MOUSEWHEEL:
            ScrollTo({scrolled_.x, scrolled_.y - GET_WHEEL_DELTA_WPARAM(wParam) * Scaled(48, Dpi()) / WHEEL_DELTA});
            return 0;
        case WM_GETMINMAXINFO: {
            // Never smaller than its layout while that fits its screen's
            // work area; where it does not, no smaller than that.
            auto* sizes = reinterpret_cast<MINMAXINFO*>(lParam);
            const SIZE page = PageSize();
            RECT outer = {0, 0, page.cx, page.cy};
            AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)) & ~(WS_VSCROLL | WS_HSCROLL),
                               FALSE, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
            sizes->ptMinTrackSize.x = std::min(outer.right - outer.left, monitor.rcWork.right - monitor.rcWork.left);
            sizes->ptMinTrackSize.y = std::min(outer.bottom - outer.top, monitor.rcWork.bottom - monitor.rcWork.top);
            return 0;
        }
        case WM_DROPFILES:
            FilesDropped(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_NEXTDLGCTL: {
            // What a dialog does for the dialog manager: a label's access key
            // gives the focus to the label, then on to the next control.
            const HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                             : GetNextDlgTabItem(Handle(), GetFocus(), wParam != 0);
            if (next) SetFocus(next);
            return 0;
        }
        case kShowFocus:
            ShowFocused();
            return 0;
        case kAccessKey:
            return AccessKeyPressed(static_cast<wchar_t>(wParam));
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case kRunJobs:
            if (mainThread_) mainThread_->RunJobs();
            return 0;
        case kTick:
            if (timer_ && timer_->TakeTick(wParam)) configurator_->Tick();
            return 0;
        case kPortLeft:
            if (configurator_) configurator_->PortBoxLeft();
            return 0;
        case kPicked: {
            const int b = static_cast<int>(wParam);
            pickPending_[static_cast<size_t>(b)] = false;
            const auto item = static_cast<int>(SendMessageW(Box(b), CB_GETCURSEL, 0, 0));
            if (item >= 0 && configurator_) configurator_->BoxPicked(b, item);
            return 0;
        }
        case WM_PAINT:
            if (OnFirstPaint) {
                DefWindowProcW(Handle(), message, wParam, lParam);
                std::exchange(OnFirstPaint, nullptr)();
                return 0;
            }
            break;
        case WM_CLOSE:
            // Closing the main window ends the program, even while the
            // no-answer window is open; while a programming run is under
            // way the operator is asked first.
            if (configurator_ && !configurator_->MayClose()) return 0;
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(Handle(), message, wParam, lParam);
}

void MainWindow::Command(int id, int code, HWND control) {
    if (!configurator_) return;  // the controls tell of their making
    if (id >= kFirstBoxId && id < kFirstBoxId + box::Count) return BoxNotified(id - kFirstBoxId, code);
    if (id == IDOK || id == IDCANCEL) {
        // Enter on a button presses it; in the port choice's edit line it
        // enters what was typed there (an address), and Escape gives up
        // the port being opened.
        if (id == IDOK && IsPushButton(GetFocus())) SendMessageW(GetFocus(), BM_CLICK, 0, 0);
        for (int b = 0; b < box::Count; ++b)
            if (MachineItems(b) && GetFocus() == EditOf(Box(b)) && !SendMessageW(Box(b), CB_GETDROPPEDSTATE, 0, 0))
                id == IDOK ? configurator_->PortEnterPressed() : configurator_->PortEscapePressed();
        return;
    }
    if (id == kMemoId) {
        if (code == EN_CHANGE) configurator_->MemoEdited();  // typed: the window's own texts tell none
        return;
    }
    if (code != BN_CLICKED || !control || id < kFirstCommandId) return;
    configurator_->Clicked(static_cast<vmtr::Command>(id - kFirstCommandId));
}

void MainWindow::BoxNotified(int b, int code) {
    const HWND combo = Box(b);
    switch (code) {
        case CBN_EDITCHANGE:
            if (showing_) return;
            configurator_->BoxTyped(b, Utf8(WindowText(EditOf(combo))), editing_ == b && deleting_);
            if (portBox_ && portBox_->hwnd == combo) FitBoxToText(*portBox_, Dpi());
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
                PostMessageW(Handle(), kPicked, static_cast<WPARAM>(b), 0);
            }
            return;
        case CBN_KILLFOCUS:
            // Told once the change of focus is over: an error box it brings
            // must not come up inside it.
            if (MachineItems(b)) PostMessageW(Handle(), kPortLeft, 0, 0);
            return;
        case CBN_DROPDOWN: {
            if (!MachineItems(b)) return;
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
            SendMessageW(combo, CB_SETDROPPEDWIDTH, widest + Scaled(8, Dpi()) + GetSystemMetrics(SM_CXVSCROLL), 0);
            return;
        }
    }
}

// Every message to a box's edit line passes here: what a key does to the
// text is known only here, and the edit and its combo box change their
// selection after telling of an edit, so what the rules decide is shown
// once they are done.
MainWindow* MainWindow::Of(HWND control) {
    return reinterpret_cast<MainWindow*>(GetWindowLongPtrW(GetAncestor(control, GA_ROOT), GWLP_USERDATA));
}

LRESULT CALLBACK MainWindow::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    const int b = GetDlgCtrlID(GetParent(edit)) - kFirstBoxId;
    return Of(edit)->EditMessage(b, edit, message, wParam, lParam);
}

// The memo lets Tab move on to the next control: a record holds no tabs.
LRESULT CALLBACK MainWindow::MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CallWindowProcW(Of(memo)->memoProc_, memo, message, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (message == WM_GETDLGCODE && key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
        result &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
    return result;
}

LRESULT MainWindow::EditMessage(int b, HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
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
    }
    const int outerEditing = editing_;
    const bool outerDeleting = deleting_;
    editing_ = b;
    deleting_ = deletes || (outerEditing == b && outerDeleting);
    const LRESULT result =
        wordBack ? (DeleteWordBefore(edit), 0)
                 : CallWindowProcW(editProcs_[static_cast<size_t>(b)], edit, message, wParam, lParam);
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

void MainWindow::ShowItem(int b, int item) { Show({b, item, std::nullopt, std::nullopt, true}); }

void MainWindow::ShowCompletion(int b, int item, const std::string& typed, const std::string& completed) {
    Show({b, item, Wide(typed), Wide(completed)});
}

void MainWindow::ClearItem(int b) { Show({b, -1, std::nullopt, std::nullopt}); }

void MainWindow::Show(const BoxShown& shown) {
    if (editing_ == shown.box)
        pendingShow_ = shown;
    else
        Apply(shown);
}

// An item with its own text is the box's selection; otherwise the item is
// selected in the box's list itself, so that the edit line keeps its text.
// No change is told.
void MainWindow::Apply(const BoxShown& shown) {
    const HWND combo = Box(shown.box);
    const HWND edit = EditOf(combo);
    showing_ = true;
    if (shown.itemsText) {
        if (!ShowsItem(combo, shown.item)) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(shown.item), 0);
        // The caret after the text, where typing would go on.
        if (GetFocus() == edit) {
            const auto end = static_cast<WPARAM>(GetWindowTextLengthW(edit));
            SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
        }
        showing_ = false;
        if (portBox_ && portBox_->hwnd == combo) FitBoxToText(*portBox_, Dpi());
        return;
    }
    if (shown.typed) {
        const std::wstring text = *shown.typed + *shown.completed;
        if (WindowText(edit) != text) SetWindowTextW(edit, text.c_str());
    }
    SendMessageW(ListOf(combo), LB_SETCURSEL, static_cast<WPARAM>(shown.item), 0);
    // The completed part selected, the caret where typing stopped.
    if (shown.typed)
        SendMessageW(edit, EM_SETSEL, shown.typed->size() + shown.completed->size(), shown.typed->size());
    showing_ = false;
    if (portBox_ && portBox_->hwnd == combo) FitBoxToText(*portBox_, Dpi());
}

void MainWindow::ShowItems(int b, const std::vector<std::string>& items) {
    const HWND combo = Box(b);
    const HWND edit = EditOf(combo);
    const std::wstring text = WindowText(edit);
    showing_ = true;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    if (WindowText(edit) != text) SetWindowTextW(edit, text.c_str());
    showing_ = false;
}

void MainWindow::ShowMemo(const std::vector<std::string>& lines) {
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? L"\r\n" : L"") + Wide(lines[i]);
    SetWindowTextW(memo_, text.c_str());
}

std::vector<std::string> MainWindow::MemoLines() {
    const std::wstring text = WindowText(memo_);
    const auto count = static_cast<int>(SendMessageW(memo_, EM_GETLINECOUNT, 0, 0));
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const auto start = static_cast<size_t>(SendMessageW(memo_, EM_LINEINDEX, static_cast<WPARAM>(i), 0));
        const auto length = static_cast<size_t>(SendMessageW(memo_, EM_LINELENGTH, start, 0));
        lines.push_back(Utf8(text.substr(start, length)));
    }
    return lines;
}

void MainWindow::ShowError(const std::string& text) { ErrorBox(Handle(), ApplicationTitle(), Wide(text)); }

bool MainWindow::AskYesNo(const std::string& question) { return QuestionBox(Handle(), ApplicationTitle(), Wide(question)); }

ConfiguratorView::Answer MainWindow::AskYesNoCancel(const std::string& question) {
    return SaveQuestionBox(Handle(), ApplicationTitle(), Wide(question));
}

void MainWindow::ShowStatus(const std::string& text) { SetWindowTextW(status_, Wide(text).c_str()); }

void MainWindow::ShowTitle(const std::string& title) { SetWindowTextW(Handle(), Wide(title).c_str()); }

void MainWindow::FilesDropped(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        paths.push_back(Utf8(path));
    }
    DragFinish(drop);
    configurator_->FilesDropped(paths);
}

// ------------------------------------------------------- the work area

SIZE MainWindow::PageSize() const {
    const WindowLayout& layout = MainWindowLayout();
    return {Scaled(layout.at.width, Dpi()), Scaled(layout.at.height, Dpi())};
}

void MainWindow::FitToWorkArea() {
    RECT outer;
    GetWindowRect(Handle(), &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST), &monitor);
    const Rect workArea = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right - monitor.rcWork.left,
                           monitor.rcWork.bottom - monitor.rcWork.top};
    Rect wanted = {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top};
    PlacedWindow placed = PlaceInWorkArea(wanted, workArea);
    // Cut short, it scrolls: the scroll bar takes room of its own where
    // there is room, rather than the page's.
    if (placed.outer.height < wanted.height) {
        wanted.width += GetSystemMetrics(SM_CXVSCROLL);
        placed = PlaceInWorkArea(wanted, workArea);
    }
    if (placed.outer.width < wanted.width) {
        wanted.height += GetSystemMetrics(SM_CYHSCROLL);
        placed = PlaceInWorkArea(wanted, workArea);
    }
    SetWindowPos(Handle(), nullptr, placed.outer.left, placed.outer.top, placed.outer.width, placed.outer.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateScrollBars();
}

void MainWindow::UpdateScrollBars() {
    placingBars_ = true;
    const SIZE page = PageSize();
    // Judged by the client area the window would have without them: a bar
    // that shows takes room from the other way.
    RECT client;
    GetClientRect(Handle(), &client);
    const auto style = GetWindowLongPtrW(Handle(), GWL_STYLE);
    const int barWidth = GetSystemMetrics(SM_CXVSCROLL), barHeight = GetSystemMetrics(SM_CYHSCROLL);
    const LONG width = client.right + ((style & WS_VSCROLL) ? barWidth : 0);
    const LONG height = client.bottom + ((style & WS_HSCROLL) ? barHeight : 0);
    bool across = width < page.cx, down = height < page.cy;
    if (across && !down) down = height - barHeight < page.cy;
    if (down && !across) across = width - barWidth < page.cx;
    ShowScrollBar(Handle(), SB_HORZ, across);
    ShowScrollBar(Handle(), SB_VERT, down);
    for (const auto& [bar, whole, shown, needed] :
         {std::tuple(SB_HORZ, page.cx, width - (down ? barWidth : 0), across),
          std::tuple(SB_VERT, page.cy, height - (across ? barHeight : 0), down)}) {
        if (!needed) continue;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE;
        info.nMax = whole - 1;
        info.nPage = static_cast<UINT>(std::max<LONG>(shown, 0));
        SetScrollInfo(Handle(), bar, &info, TRUE);
    }
    placingBars_ = false;
    ScrollTo(scrolled_);
}

void MainWindow::ScrollTo(POINT to) {
    RECT client;
    GetClientRect(Handle(), &client);
    const SIZE page = PageSize();
    to.x = std::clamp<LONG>(to.x, 0, std::max<LONG>(page.cx - client.right, 0));
    to.y = std::clamp<LONG>(to.y, 0, std::max<LONG>(page.cy - client.bottom, 0));
    if (to.x == scrolled_.x && to.y == scrolled_.y) return;
    ScrollWindowEx(Handle(), scrolled_.x - to.x, scrolled_.y - to.y, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scrolled_ = to;
    SetScrollPos(Handle(), SB_HORZ, to.x, TRUE);
    SetScrollPos(Handle(), SB_VERT, to.y, TRUE);
}

void MainWindow::Scrolling(int bar, int request) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(Handle(), bar, &info);
    const int line = Scaled(16, Dpi()), pageStep = static_cast<int>(info.nPage);
    int at = info.nPos;
    switch (request) {
        case SB_LINEUP: at -= line; break;
        case SB_LINEDOWN: at += line; break;
        case SB_PAGEUP: at -= pageStep; break;
        case SB_PAGEDOWN: at += pageStep; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: at = info.nTrackPos; break;
        case SB_TOP: at = 0; break;
        case SB_BOTTOM: at = info.nMax; break;
        default: return;
    }
    ScrollTo(bar == SB_VERT ? POINT{scrolled_.x, at} : POINT{at, scrolled_.y});
}

// A label's key gives the control it names the focus, its text selected as
// Tab would; a button's presses it.
bool MainWindow::AccessKeyPressed(wchar_t letter) {
    const std::string key = AccessKey("&" + Utf8(std::wstring(1, letter)));
    for (const Placed& p : window_.Controls()) {
        const Control& c = *p.control;
        if (key.empty() || AccessKey(c.caption) != key || !IsWindowVisible(p.hwnd) || !IsWindowEnabled(p.hwnd)) continue;
        if (c.kind == ControlKind::Button) {
            SendMessageW(p.hwnd, BM_CLICK, 0, 0);
            return true;
        }
        if (c.buddy < 0) continue;
        const HWND target = window_.Controls()[static_cast<size_t>(c.buddy)].hwnd;
        SetFocus(target);
        if (const HWND edit = EditOf(target)) SendMessageW(edit, EM_SETSEL, 0, -1);
        return true;
    }
    return false;
}

void MainWindow::ShowFocused() {
    HWND focus = GetFocus();
    if (!focus || !IsChild(Handle(), focus)) return;
    while (GetParent(focus) != Handle()) focus = GetParent(focus);  // a box for its edit line
    RECT at, client;
    GetWindowRect(focus, &at);
    MapWindowPoints(HWND_DESKTOP, Handle(), reinterpret_cast<POINT*>(&at), 2);
    GetClientRect(Handle(), &client);
    const int margin = Scaled(4, Dpi());
    POINT to = scrolled_;
    if (at.bottom > client.bottom) to.y += at.bottom - client.bottom + margin;
    if (at.top < 0) to.y += at.top - margin;
    if (at.right > client.right) to.x += at.right - client.right + margin;
    if (at.left < 0) to.x += at.left - margin;
    ScrollTo(to);
}

std::optional<std::string> MainWindow::ChooseFile(FileDialog kind, const std::string& folder, const std::string& name) {
    std::wstring file = Wide(name);
    file.resize(32768, L'\0');
    const std::wstring initial = Wide(folder);
    const FileDialogLayout& layout = FileDialogOf(kind);
    std::wstring filters;  // name, NUL, pattern, NUL, ..., NUL
    for (const FileFilter& filter : layout.filters)
        filters += Wide(filter.name) + L'\0' + (filter.extension.empty() ? L"*.*" : L"*." + Wide(filter.extension)) + L'\0';
    const std::wstring extension = Wide(layout.defaultExtension);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Handle();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = initial.c_str();
    dialog.lpstrDefExt = extension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (!RunFileDialog(kind, dialog)) return std::nullopt;
    return Utf8(file.c_str());
}

}  // namespace vmtr
