// The main window Form1 and the error window Form2 in Win32's own
// controls: they show what the configurator's rules (app/configurator.h)
// tell them and forward the operator's events to them.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/configurator.h"
#include "app/view.h"
#include "sim/device.h"
#include "win32/controls.h"
#include "win32/tick_timer.h"

namespace vmtr {

// The application's title: the program file's name up to its first full
// stop, every letter after the first in lower case ("vmtr-config").
std::wstring ApplicationTitle();
std::wstring TitleOfProgram(const std::wstring& path);
// Shows the standard error box (an error icon, "OK"); tests replace it.
extern std::function<void(HWND owner, const std::wstring& caption, const std::wstring& text)> ErrorBox;
// Asks a question with Yes and No (No the default); true for Yes. Tests
// replace it.
extern std::function<bool(HWND owner, const std::wstring& caption, const std::wstring& text)> QuestionBox;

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

class TForm2 {
public:
    explicit TForm2(HINSTANCE instance);
    ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;
    HWND Handle = nullptr;
    HWND Label1 = nullptr, B_OK = nullptr;
    // Shown without blocking the main window, on top of every window.
    void Show();
    void B_OKClick();
    bool Visible() const { return IsWindowVisible(Handle) != FALSE; }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    std::unique_ptr<Fonts> fonts_;
};

class TForm1 final : public ConfiguratorView {
public:
    // `file`: loaded at start. `simulated`: COM1 is a line to this device
    // inside the program. The window is made but not yet shown.
    TForm1(TForm2& errorWindow, HINSTANCE instance, const std::optional<std::string>& file = std::nullopt,
           SimDevice* simulated = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The runs' timer is due (wParam: its arming, see TickTimer).
    static constexpr UINT TickMessage = WM_APP + 2;

    HWND Handle = nullptr;
    // Stream settings, kits and the other boxes, by their number (app/form.h).
    HWND GB_E1 = nullptr, GB_Analog = nullptr, GB_Extra = nullptr;
    std::array<HWND, 4> KitGroups{};
    std::array<HWND, box::Count> Boxes{};
    HWND B_IK = nullptr, B_VK = nullptr, B_IKVK = nullptr, B_VKIK = nullptr, B_DKI = nullptr, B_Nop = nullptr;
    HWND M_Extra = nullptr;
    HWND Label39 = nullptr, Label40 = nullptr, E_Version = nullptr;
    std::array<HWND, 6> StreamLabels{};  // Label37, Label36, Label33, Label34, Label38, Label35
    std::array<HWND, 32> KitLabels{};    // Label1 .. Label32
    HWND B_Load = nullptr, B_Save = nullptr, B_Uncode = nullptr, B_Prog = nullptr;
    std::unique_ptr<Gauge> G_Prog;

    TConfigurator& Configurator() { return *configurator_; }
    const TickTimer& Timer1() const { return *timer_; }
    UINT Dpi() const { return dpi_; }
    const Fonts& WindowFonts() const { return *fonts_; }
    // Every control and where it stands at 96 dpi.
    const std::vector<Placed>& Layout() const { return layout_; }

    // Runs a file dialog (GetOpenFileNameW or GetSaveFileNameW with what
    // `dialog` holds); false when cancelled. Tests put their own here.
    std::function<bool(FileDialog kind, OPENFILENAMEW& dialog)> RunFileDialog;

    // Runs once the window has handled its first WM_PAINT (start-up timing).
    std::function<void()> OnFirstPaint;

    // The memo's lines as it shows them: wrapped pieces are lines of their own.
    std::vector<std::wstring> MemoLines() const;

    // ConfiguratorView
    void ShowBox(int box, int item, const std::optional<std::string>& text, size_t selectFrom) override;
    void ShowBoxItems(int box, const std::vector<std::string>& items) override;
    void EnableBox(int box, bool enabled) override;
    void ShowExtraLines(const std::vector<std::string>& lines) override;
    std::vector<std::string> ExtraLines() override;
    void ShowProgress(int bytes) override { G_Prog->SetProgress(bytes); }
    void ShowNoAnswer() override { form2_.Show(); }
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    std::optional<std::string> ChooseFile(FileDialog dialog) override;
    void ScheduleTick(Clock::time_point due) override { timer_->Arm(due); }
    void StopTicks() override { timer_->Stop(); }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    struct BoxShown {
        int box;
        int item;
        std::optional<std::string> text;
        size_t selectFrom;
    };

    static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR box,
                                     DWORD_PTR form);
    LRESULT Handle_(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT EditMessage(int box, HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code, HWND control);
    void BoxNotified(int box, int code);
    void Apply(const BoxShown& shown);
    void DpiChanged(UINT dpi, const RECT* suggested);

    HWND Child(const wchar_t* windowClass, const std::wstring& text, DWORD style, int id, RECT at96,
               FontKind font = FontKind::Normal, bool fitsText = false);
    HWND MakeBox(int box, RECT at96);
    HWND MakeLabel(const std::wstring& text, int left, int top);
    HWND MakeButton(const std::wstring& text, int id, RECT at96);
    HWND MakeGroup(const std::wstring& caption, RECT at96);
    void BuildControls();

    TForm2& form2_;
    const HINSTANCE instance_;
    UINT dpi_ = 96;
    std::unique_ptr<Fonts> fonts_;
    std::vector<Placed> layout_;
    std::unique_ptr<Win32MainThreadQueue> mainThread_;
    std::unique_ptr<TickTimer> timer_;
    std::unique_ptr<TConfigurator> configurator_;

    // Typing: the box whose edit is handling a message, whether that
    // message deletes characters, and what the rules asked it to show,
    // applied once the edit and its combo box are done with the message.
    int editing_ = -1;
    bool deleting_ = false;
    bool showing_ = false;  // the window itself changes a box's text
    std::optional<BoxShown> pendingShow_;
    std::array<bool, box::Count> pickPending_{};
    std::array<std::wstring, 2> lastChosen_;  // per dialog: the file last chosen
};

}  // namespace vmtr
