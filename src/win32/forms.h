// The main window and the no-answer window in Win32's own controls, built
// from the layout (app/layout.h): they show what the configurator's rules
// (app/configurator.h) tell them and forward the operator's events to them.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/configurator.h"
#include "win32/controls.h"
#include "win32/tick_timer.h"

namespace vmtr {

// The application's title: the program file's name up to its first full
// stop, every letter after the first in lower case ("vmtr-config").
std::wstring ApplicationTitle();
// Where the program's own words go before or without its window (--help,
// wrong usage): the console or the file it was started with when there is
// one, a message box otherwise (started from Explorer).
void Tell(const std::string& text, bool error);
// The system's message box, over `owner` (not at the screen's centre), its
// Yes, No and Cancel buttons reading "Да", "Нет" and "Отмена" whatever the
// system's language; what MessageBoxW returns.
int OwnedMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);
// Shows the standard error box (an error icon, "OK"); tests replace it.
extern std::function<void(HWND owner, const std::wstring& caption, const std::wstring& text)> ErrorBox;
// Asks a question with Да and Нет (Нет the default); true for Да. Tests
// replace it.
extern std::function<bool(HWND owner, const std::wstring& caption, const std::wstring& text)> QuestionBox;
// Asks a question with Да (the default), Нет and Отмена. Tests replace it.
extern std::function<ConfiguratorView::Answer(HWND owner, const std::wstring& caption, const std::wstring& text)>
    SaveQuestionBox;

// Registers the window classes and the common controls; once, before the
// first window.
void RegisterWindowClasses(HINSTANCE instance);
// Gives a message to the dialog keys of its window (Tab, Enter, Escape),
// else translates and dispatches it.
void DispatchWindowMessage(MSG& message);
// Runs the message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Runs hand-overs from a port's receive thread in the window's thread:
// a locked queue of jobs, and a message that tells the window to run them.
class Win32MainThreadQueue : public MainThreadQueue {
public:
    Win32MainThreadQueue(HWND window, UINT message) : window_(window), message_(message) {}
    void Post(std::function<void()> job) override;
    // In the window's thread, on `message`.
    void RunJobs();

private:
    const HWND window_;
    const UINT message_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

// A window and its controls, made from a layout, which keeps the keyboard
// focus where the operator left it, as Windows' own dialogs do: whenever
// the window is activated again (after a file dialog, an error box,
// another window), the control that had the focus has it again; at first,
// the first control of the keyboard's order.
class LayoutWindow {
public:
    // A window of `windowClass`, whose procedure finds `owner` in its
    // GWLP_USERDATA from WM_NCCREATE on.
    LayoutWindow(const WindowLayout& layout, const wchar_t* windowClass, HINSTANCE instance, DWORD style,
                 DWORD exStyle, void* owner);
    ~LayoutWindow();
    void Destroy();
    LayoutWindow(const LayoutWindow&) = delete;
    LayoutWindow& operator=(const LayoutWindow&) = delete;

    HWND Handle() const { return handle_; }
    // The window and its controls are made: until then its messages are
    // the system's.
    bool Built() const { return built_; }
    // A control by its object name in the layout ("B_Prog", "Label39").
    HWND Named(const std::string& name) const;
    UINT Dpi() const { return dpi_; }
    const Fonts& WindowFonts() const { return *fonts_; }
    // Every control and where it stands at 96 dpi.
    const std::vector<Placed>& Controls() const { return controls_; }

    // Handles what every such window handles (focus, resolution); true when
    // it did.
    bool Handled(UINT message, WPARAM wParam, LPARAM lParam);

private:
    void DpiChanged(UINT dpi, const RECT* suggested);

    const WindowLayout& layout_;
    HWND handle_ = nullptr;
    bool built_ = false;
    UINT dpi_ = 96;
    std::unique_ptr<Fonts> fonts_;
    std::vector<Placed> controls_;
    HWND focus_ = nullptr;  // the control to give the focus back to
};

// "Нет связи с устройством": not modal, on top of every window; "OK" or
// Enter hides it. Made when first wanted: most starts never show it.
class NoAnswerWindow {
public:
    explicit NoAnswerWindow(HINSTANCE instance) : instance_(instance) {}
    HWND Handle() const { return Window().Handle(); }
    HWND Named(const std::string& name) const { return Window().Named(name); }
    // Shown over `over` (the main window), wherever that stands.
    void Show(HWND over);
    void Hide();
    bool Visible() const { return window_ && IsWindowVisible(window_->Handle()); }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    const LayoutWindow& Window() const;

    const HINSTANCE instance_;
    mutable std::unique_ptr<LayoutWindow> window_;
};

class MainWindow final : public ConfiguratorView {
public:
    // `file`: loaded at start. `simulatedCom1`: COM1 is a device inside the
    // program that behaves so. The window is made but not yet shown.
    MainWindow(NoAnswerWindow& noAnswer, HINSTANCE instance, const std::optional<std::string>& file = std::nullopt,
               const std::optional<SimBehaviour>& simulatedCom1 = std::nullopt);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The runs' timer is due (wParam: its arming, see TickTimer).
    static constexpr UINT TickMessage = WM_APP + 2;

    HWND Handle() const { return window_.Handle(); }
    HWND Named(const std::string& name) const { return window_.Named(name); }
    HWND Box(int box) const { return boxes_[static_cast<size_t>(box)]; }
    HWND Memo() const { return memo_; }
    const Gauge& ProgressGauge() const { return *gauge_; }
    HWND StatusLine() const { return status_; }
    // How far the window is scrolled, where it is smaller than its layout.
    POINT Scrolled() const { return scrolled_; }
    Configurator& Rules() { return *configurator_; }
    const TickTimer& Ticks() const { return *timer_; }
    UINT Dpi() const { return window_.Dpi(); }
    const Fonts& WindowFonts() const { return window_.WindowFonts(); }
    const std::vector<Placed>& Controls() const { return window_.Controls(); }

    // Runs a file dialog (GetOpenFileNameW or GetSaveFileNameW with what
    // `dialog` holds); false when cancelled. Tests put their own here.
    std::function<bool(FileDialog kind, OPENFILENAMEW& dialog)> RunFileDialog;

    // Runs once the window has handled its first WM_PAINT (start-up timing).
    std::function<void()> OnFirstPaint;

    // ConfiguratorView
    void ShowItem(int box, int item) override;
    void ShowCompletion(int box, int item, const std::string& typed, const std::string& completed) override;
    void ClearItem(int box) override;
    void ShowItems(int box, const std::vector<std::string>& items) override;
    void EnableBox(int box, bool enabled) override { EnableWindow(Box(box), enabled); }
    void ShowMemo(const std::vector<std::string>& lines) override;
    std::vector<std::string> MemoLines() override;
    void ShowProgress(int done, int total, int percent) override { gauge_->SetProgress(done, total, percent); }
    void ShowNoAnswer() override { noAnswer_.Show(Handle()); }
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    Answer AskYesNoCancel(const std::string& question) override;
    void ShowStatus(const std::string& text) override;
    void ShowTitle(const std::string& title) override;
    std::optional<std::string> ChooseFile(FileDialog dialog, const std::string& folder,
                                          const std::string& name) override;
    void ScheduleTick(Clock::time_point due) override { timer_->Arm(due); }
    void StopTicks() override { timer_->Stop(); }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // What a box is told to show; see EditMessage.
    struct BoxShown {
        int box;
        int item;
        std::optional<std::wstring> typed, completed;  // none: the text stays
        bool itemsText = false;  // the edit line shows the item's text (none: empty)
    };

    // The window a control of it belongs to.
    static MainWindow* Of(HWND control);
    static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT EditMessage(int box, HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code, HWND control);
    void BoxNotified(int box, int code);
    void Show(const BoxShown& shown);
    void Apply(const BoxShown& shown);
    void FilesDropped(HDROP drop);
    // Inside the work area of its screen, as big as its layout wherever
    // that fits (PlaceInWorkArea).
    void FitToWorkArea();
    // The layout's client area at the window's resolution.
    SIZE PageSize() const;
    // The scroll bars where the client area is smaller than the page, and
    // the page scrolled to `to` (clamped to what there is to see).
    void UpdateScrollBars();
    void ScrollTo(POINT to);
    void Scrolling(int bar, int request);
    // The control with the keyboard focus scrolled into view.
    void ShowFocused();
    // Alt and `letter`: the control whose access key it is takes it; false
    // when none has it.
    bool AccessKeyPressed(wchar_t letter);

    NoAnswerWindow& noAnswer_;
    LayoutWindow window_;
    std::array<HWND, box::Count> boxes_{};
    std::array<WNDPROC, box::Count> editProcs_{};  // the edit lines' own procedures
    HWND memo_ = nullptr;
    WNDPROC memoProc_ = nullptr;
    std::unique_ptr<Gauge> gauge_;
    HWND status_ = nullptr;
    const Placed* portBox_ = nullptr;  // the port choice, which grows with its text
    POINT scrolled_{0, 0};
    bool placingBars_ = false;  // the scroll bars are being set (their own WM_SIZE)
    std::unique_ptr<Win32MainThreadQueue> mainThread_;
    std::unique_ptr<TickTimer> timer_;
    std::unique_ptr<Configurator> configurator_;

    // Typing: the box whose edit is handling a message, whether that
    // message deletes characters, and what the rules asked it to show,
    // applied once the edit and its combo box are done with the message.
    int editing_ = -1;
    bool deleting_ = false;
    bool showing_ = false;  // the window itself changes a box's text
    std::optional<BoxShown> pendingShow_;
    std::array<bool, box::Count> pickPending_{};
};

}  // namespace vmtr
