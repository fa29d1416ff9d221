// What the operator sees of the configurator's window, written once for
// both windows: the Qt one (ui_test.cpp, offscreen) and the Win32 one
// (win32_window_test.cpp, under Wine). Each of those files implements a
// WindowDriver, which knows its toolkit's widgets, keys and measures, and
// instantiates the list with WINDOW_SCENARIOS(Driver); the tests keep the
// same names in both. What only one toolkit has stays in its own file.
// COM1 of a driver's window leads to a device that answers (a simulator).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/configurator.h"
#include "app/form.h"
#include "app/layout.h"
#include "cfgfile/config.h"
#include "image/image.h"
#include "test_text.h"
#include "text/cp1251.h"

namespace vmtr {

inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.left << "," << r.top << " " << r.width << "x" << r.height;
}

// The two windows of the configurator.
enum class Shown { Main, NoAnswer };

inline const WindowLayout& LayoutOf(Shown window) {
    return window == Shown::Main ? MainWindowLayout() : NoAnswerLayout();
}

// A key of the keyboard, as the scenarios press it.
enum class Key { Backspace, Delete, Return, KeypadEnter, Space, Tab, Up, Down, X };
struct Keystroke {
    Key key;
    bool ctrl = false, shift = false;
};

// The device's 512 bytes.
using Memory = std::array<uint8_t, ImageSize>;

// One window on a fresh start, driven as the operator drives it. Texts are
// UTF-8; controls are named as in the layout ("B_Prog", "M_Extra") or, for
// a box, by its number (box::Code). A driver's constructor takes the file
// to load at start (std::optional<std::string>), as the command line does.
class WindowDriver {
public:
    virtual ~WindowDriver() = default;

    virtual Configurator& Rules() = 0;
    // The texts of the error boxes shown so far.
    virtual std::vector<std::string> Errors() = 0;
    // The text of a window's title bar.
    virtual std::string Title(Shown window) = 0;

    // ---- boxes
    virtual std::string BoxText(int box) = 0;
    virtual int BoxItem(int box) = 0;  // -1: none
    virtual bool BoxEnabled(int box) = 0;
    // The part of the box's text that is selected, and where the cursor is.
    virtual std::string Selected(int box) = 0;
    virtual int Cursor(int box) = 0;
    // Keys typed into the box's edit line, its whole text selected first
    // unless told not to.
    virtual void TypeInto(int box, const std::string& keys, bool selectAll = true) = 0;
    virtual void Press(int box, Keystroke key) = 0;

    // ---- buttons, keyboard focus
    virtual void Click(const std::string& button) = 0;
    // Gives `control` the keyboard focus and presses `key` there.
    virtual void PressOn(const std::string& control, Keystroke key) = 0;
    // The control that holds the keyboard focus after Tab (Shift+Tab) from
    // `control`.
    virtual std::string AfterTab(const std::string& control, bool shift = false) = 0;

    // ---- memo, gauge, timer, the no-answer window
    virtual void SetMemo(const std::string& text) = 0;  // lines broken with "\n"
    virtual std::string Memo() = 0;                     // the same way
    virtual std::vector<std::string> MemoLines() = 0;
    virtual int Progress() = 0;
    virtual int MaxProgress() = 0;
    virtual bool TimerArmed() = 0;
    virtual bool NoAnswerShown() = 0;

    // ---- where things stand, as the layout measures them (96 dpi)
    virtual unsigned Dpi() = 0;
    virtual Rect WindowPlacement(Shown window) = 0;  // where it opens, its client area's size
    // Where the layout's place comes to on this screen: moved only as far as
    // its work area needs (PlaceInWorkArea), as the toolkit measures frames.
    virtual Rect PlaceOnTheScreen(Shown window) = 0;
    virtual bool Has(Shown window, const std::string& control) = 0;
    virtual Rect Placement(Shown window, const std::string& control) = 0;
    // Where the layout puts control `i` in the same terms.
    virtual Rect LayoutPlacement(Shown window, size_t i) = 0;
    virtual bool ControlShown(Shown window, const std::string& control) = 0;
    virtual bool ControlEnabled(Shown window, const std::string& control) = 0;
    virtual std::string Caption(Shown window, const std::string& control) = 0;
    virtual std::string ItemText(Shown window, const std::string& control, size_t item) = 0;

    // ---- texts and resolutions
    // The resolutions the window is shown at, in turn (dpi).
    virtual std::vector<unsigned> Resolutions() = 0;
    virtual void ShowAt(unsigned dpi) = 0;
    // Every text of control `i` fits it in the fonts drawn with, and the
    // control runs into no neighbour; checked as the toolkit measures.
    virtual void ExpectTextsFit(Shown window, size_t i, unsigned dpi) = 0;

    // ---- runs, the device, closing
    virtual bool WaitFor(const std::function<bool()>& done, int ms) = 0;
    virtual int DevicePackets() = 0;
    virtual int DeviceRequests() = 0;
    virtual Memory DeviceMemory() = 0;
    virtual void SetDeviceMemory(const Memory& memory) = 0;
    // When each tick of the runs began, from now on.
    virtual void NoteTicks() = 0;
    virtual std::vector<std::chrono::steady_clock::time_point> Ticks() = 0;
    // The questions the window asks, answered by `answer` (until the driver goes).
    virtual void AnswerQuestions(std::function<bool(const std::string& question)> answer) = 0;
    // Asks the window to close, as its close button does; whether it closed.
    virtual bool Close() = 0;
    // The window is still on the screen.
    virtual bool StillShown() = 0;
    // And a static function, called with no window open (the program's
    // own would find COM1 taken):
    //   static std::pair<int, std::string> StartProgramWith(const std::string& file);
    // the program started with `file`, asked to end after its first paint:
    // its exit status and what it printed.
};

namespace scenario {

inline std::string Kit(WindowDriver& w, int channel) { return w.BoxText(box::Kit(channel)); }

template <class Driver>
void StartsAsTheOperatorKnowsIt() {
    Driver driver;
    WindowDriver& w = driver;
    EXPECT_TRUE(w.Errors().empty());
    EXPECT_EQ(w.Title(Shown::Main), "Конфигуратор ВМТ-Р версия 2.0");
    EXPECT_EQ(w.BoxText(box::Sync), "ведомый");
    for (int b : {box::Code, box::Signal, box::Quartz, box::Atten, box::Loop, box::Connect})
        EXPECT_EQ(w.BoxItem(b), 0) << BoxName(b);
    for (int channel = 0; channel < KitCount; ++channel) EXPECT_EQ(Kit(w, channel), "нет") << channel;
    EXPECT_FALSE(w.BoxEnabled(box::Kit(0)));
    EXPECT_FALSE(w.BoxEnabled(box::Kit(16)));
    EXPECT_TRUE(w.BoxEnabled(box::Kit(1)));
    EXPECT_EQ(w.Memo(), "");
    // The version choice is there, hidden.
    for (const char* hidden : {"CB_Version", "Label40", "E_Version"})
        EXPECT_FALSE(w.ControlShown(Shown::Main, hidden)) << hidden;
    EXPECT_FALSE(w.ControlEnabled(Shown::Main, "E_Version"));
    EXPECT_EQ(w.BoxItem(box::Version), 0);
    EXPECT_EQ(w.Progress(), 0);
    EXPECT_EQ(w.MaxProgress(), 512);
    EXPECT_FALSE(w.NoAnswerShown());
    // The timer sleeps until a run is armed.
    EXPECT_FALSE(w.TimerArmed());
    ASSERT_TRUE(w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");
}

// Every control stands where the layout puts it at 96 dpi, shows its text
// and items, shown or hidden as it says; one that may grow is at least as
// big.
template <class Driver>
void EveryControlStandsWhereTheLayoutSays() {
    Driver driver;
    WindowDriver& w = driver;
    ASSERT_EQ(w.Dpi(), 96u) << "the layout is checked at 96 dpi";
    for (const Shown window : {Shown::Main, Shown::NoAnswer}) {
        const WindowLayout& layout = LayoutOf(window);
        EXPECT_EQ(w.Title(window), layout.title) << layout.name;
        const Rect placed = w.WindowPlacement(window);
        EXPECT_EQ(placed, w.PlaceOnTheScreen(window)) << layout.name;
        EXPECT_EQ(placed.width, layout.at.width) << layout.name;
        EXPECT_EQ(placed.height, layout.at.height) << layout.name;
        for (size_t i = 0; i < layout.controls.size(); ++i) {
            const Control& c = layout.controls[i];
            ASSERT_TRUE(w.Has(window, c.name)) << c.name;
            const Rect want = w.LayoutPlacement(window, i);
            const Rect at = w.Placement(window, c.name);
            EXPECT_EQ(at.left, want.left) << c.name;
            EXPECT_EQ(at.top, want.top) << c.name;
            if (c.growth == Growth::None) {
                EXPECT_EQ(at, want) << c.name;
            }
            EXPECT_GE(at.width, want.width) << c.name;
            EXPECT_GE(at.height, want.height) << c.name;
            EXPECT_EQ(w.ControlShown(window, c.name), c.visible) << c.name;
            EXPECT_TRUE(c.enabled || !w.ControlEnabled(window, c.name)) << c.name;  // the rules disable more
            if (c.kind == ControlKind::Label || c.kind == ControlKind::Button || c.kind == ControlKind::Group) {
                EXPECT_EQ(w.Caption(window, c.name), c.caption) << c.name;
            }
            for (size_t k = 0; c.kind == ControlKind::Box && k < c.items.size(); ++k)
                EXPECT_EQ(w.ItemText(window, c.name, k), c.items[k]) << c.name;
        }
    }
}

// Tab goes through the controls in the keyboard's order, round and back.
template <class Driver>
void TabFollowsTheKeyboardOrder() {
    Driver driver;
    WindowDriver& w = driver;
    w.SetMemo("01 02");
    const std::string code = BoxName(box::Code), connect = BoxName(box::Connect);
    struct Case {
        const char* what;
        std::string from;
        bool shift;
        std::string to;
    };
    const Case cases[] = {
        {"stream: line code, signalling", code, false, BoxName(box::Signal)},
        {"stream: signalling, crystal", BoxName(box::Signal), false, BoxName(box::Quartz)},
        {"stream: crystal, sensitivity", BoxName(box::Quartz), false, BoxName(box::Atten)},
        {"stream: sensitivity, synchronisation", BoxName(box::Atten), false, BoxName(box::Sync)},
        {"stream: synchronisation, loopback", BoxName(box::Sync), false, BoxName(box::Loop)},
        {"loopback, B_Save: the commands right after the stream", BoxName(box::Loop), false, "B_Save"},
        {"CB_Connect, channel 01 (00 is disabled)", connect, false, BoxName(box::Kit(1))},
        {"channel 07, channel 08", BoxName(box::Kit(7)), false, BoxName(box::Kit(8))},
        {"channel 0F, channel 11", BoxName(box::Kit(15)), false, BoxName(box::Kit(17))},
        {"channel 1F, the first preset", BoxName(box::Kit(31)), false, "B_IK"},
        {"presets left to right", "B_VKIK", false, "B_DKI"},
        {"the last preset, the memo", "B_Nop", false, "M_Extra"},
        {"the memo round to CB_Code", "M_Extra", false, code},
        {"B_Save, B_Load", "B_Save", false, "B_Load"},
        {"B_Load, B_Prog", "B_Load", false, "B_Prog"},
        {"B_Prog, B_Uncode", "B_Prog", false, "B_Uncode"},
        {"B_Uncode, CB_Connect", "B_Uncode", false, connect},
        {"back: B_Save, loopback", "B_Save", true, BoxName(box::Loop)},
        {"back: the memo, the last preset", "M_Extra", true, "B_Nop"},
        {"back: CB_Code, the memo", code, true, "M_Extra"},
    };
    for (const Case& c : cases) EXPECT_EQ(w.AfterTab(c.from, c.shift), c.to) << c.what;
    // Tab leaves the memo instead of typing into it.
    EXPECT_EQ(w.Memo(), "01 02");
}

// Enter on a focused button presses it, as Space does.
template <class Driver>
void EnterPressesTheFocusedButton() {
    Driver driver;
    WindowDriver& w = driver;
    const struct {
        const char* button;
        Key key;
        const char* kit;
    } cases[] = {{"B_VK", Key::Return, "ВК"}, {"B_DKI", Key::Space, "ДКИ"}, {"B_Nop", Key::Return, "нет"},
                 {"B_DKI", Key::KeypadEnter, "ДКИ"}, {"B_Nop", Key::Space, "нет"}};
    for (const auto& c : cases) {
        w.PressOn(c.button, {c.key});
        EXPECT_EQ(Kit(w, 1), c.kit) << c.button;
        EXPECT_EQ(Kit(w, 17), c.kit) << c.button;
    }
}

template <class Driver>
void PresetButtonsSetTheKits() {
    Driver driver;
    WindowDriver& w = driver;
    w.TypeInto(box::Loop, "д");  // a stream setting not yet in the table
    const struct {
        const char *button, *low, *high;
    } cases[] = {
        {"B_IK", "ИК", "ИК"},   {"B_VK", "ВК", "ВК"},     {"B_IKVK", "ИК", "ВК"},
        {"B_VKIK", "ВК", "ИК"}, {"B_DKI", "ДКИ", "ДКИ"}, {"B_Nop", "нет", "нет"},
    };
    for (const auto& c : cases) {
        w.Click(c.button);
        EXPECT_EQ(Kit(w, 1), c.low) << c.button;
        EXPECT_EQ(Kit(w, 15), c.low) << c.button;
        EXPECT_EQ(Kit(w, 17), c.high) << c.button;
        EXPECT_EQ(Kit(w, 0), "нет") << c.button;
        EXPECT_EQ(Kit(w, 16), "нет") << c.button;
        EXPECT_EQ(w.BoxText(box::Loop), "да");
    }
    EXPECT_TRUE(w.Errors().empty());
}

template <class Driver>
void KeysTypedIntoABoxCompleteItAsTheRulesSay() {
    Driver driver;
    WindowDriver& w = driver;
    w.TypeInto(box::Code, "a");
    EXPECT_EQ(w.BoxItem(box::Code), 1);
    EXPECT_EQ(w.BoxText(box::Code), "AMI");
    EXPECT_EQ(w.Selected(box::Code), "MI");
    EXPECT_EQ(w.Rules().BoxItem(box::Code), 1);
    w.TypeInto(box::Code, "hdx");  // "h" and "d" complete to HDB3, "x" then begins no item
    EXPECT_EQ(w.BoxItem(box::Code), -1);
    EXPECT_EQ(w.BoxText(box::Code), "HDx");
    EXPECT_EQ(w.Selected(box::Code), "");
    EXPECT_EQ(w.Cursor(box::Code), 3);
    EXPECT_EQ(w.Rules().BoxItem(box::Code), -1);
    w.TypeInto(box::Kit(3), "дк");
    EXPECT_EQ(Kit(w, 3), "ДКИ");
    EXPECT_EQ(w.BoxItem(box::Kit(3)), 3);
    // Characters that cp1251 lacks stay on screen as typed.
    w.TypeInto(box::Loop, "é");
    EXPECT_EQ(w.BoxText(box::Loop), "é");
    EXPECT_EQ(w.Rules().BoxItem(box::Loop), -1);
    EXPECT_TRUE(w.Errors().empty());
}

// Every key that removes characters leaves the box with no item selected
// and the text as edited; nothing is completed.
template <class Driver>
void DeletingInAComboBoxSelectsNoItem() {
    Driver driver;
    WindowDriver& w = driver;
    struct Case {
        const char* what;
        int box;
        std::string typed;  // mostly completes to an item, the completed part selected
        std::vector<Keystroke> keys;
        std::string text;
        int itemTyped;  // what the typing selected
    };
    const Case cases[] = {
        {"Backspace on a completion", box::Code, "a", {{Key::Backspace}}, "A", 1},
        {"three Backspaces", box::Code, "a", {{Key::Backspace}, {Key::Backspace}, {Key::Backspace}}, "", 1},
        {"Backspace after a text that begins no item", box::Code, "HDB3x", {{Key::Backspace}}, "HDB3", -1},
        {"Delete", box::Code, "a", {{Key::Delete}}, "A", 1},
        {"Ctrl+Backspace", box::Signal, "ин", {{Key::Backspace, true}}, "", 1},
        {"Ctrl+X", box::Atten, "-4", {{Key::X, true}}, "-4", 1},
        {"Shift+Delete", box::Atten, "-4", {{Key::Delete, false, true}}, "-4", 1},
        {"Backspace in a kit box", box::Kit(5), "ДК", {{Key::Backspace}}, "ДК", 3},
    };
    for (const Case& c : cases) {
        w.TypeInto(c.box, c.typed);
        ASSERT_EQ(w.BoxItem(c.box), c.itemTyped) << c.what;
        for (const Keystroke& k : c.keys) w.Press(c.box, k);
        EXPECT_EQ(w.BoxItem(c.box), -1) << c.what;
        EXPECT_EQ(w.Rules().BoxItem(c.box), -1) << c.what;
        EXPECT_EQ(w.BoxText(c.box), c.text) << c.what;
    }
    EXPECT_TRUE(w.Errors().empty());
}

template <class Driver>
void MemoLinesAreTheLinesItShows() {
    Driver driver;
    WindowDriver& w = driver;
    // What the table takes: the lines shown, but for the empty one after
    // the final line break.
    const auto records = [&] {
        w.Rules().WindowToTable();
        return w.Rules().Table()[ExtraParam].values.Items();
    };
    w.SetMemo("83 71\n\nFF\n");
    EXPECT_EQ(w.MemoLines(), (std::vector<std::string>{"83 71", "", "FF", ""}));
    EXPECT_EQ(records(), (std::vector<std::string>{"83 71", "", "FF"}));
    w.SetMemo("");
    EXPECT_TRUE(records().empty());
    std::string longLine;
    for (int i = 0; i < 40; ++i) longLine += "A5 ";
    longLine.pop_back();
    w.SetMemo(longLine);
    const std::vector<std::string> wrapped = w.MemoLines();
    ASSERT_GE(wrapped.size(), 2u);
    std::string joined;
    for (const std::string& line : wrapped) joined += line;
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(records(), wrapped);
    // A value longer than the memo's width comes back as two or more.
    ParamTable table = StartParams();
    table[ExtraParam].values.Add(Cp1251FromUtf8(longLine));
    const std::string file = (std::filesystem::temp_directory_path() / "vmtr-scenario-long.cfg").string();
    SaveConfig(file, table);
    {
        Driver loaded(file);
        EXPECT_EQ(loaded.MemoLines(), wrapped);
    }
    std::filesystem::remove(file);

    // Characters that cp1251 lacks reach the table as '?', never as 0x1A.
    w.SetMemo("é1 €2 😀3 Ё4");
    w.Rules().WindowToTable();
    EXPECT_EQ(w.Rules().Table()[ExtraParam].values.Get(0), "?1 \x88" "2 ?3 \xA8" "4");
    EXPECT_EQ(Utf8FromCp1251(Cp1251FromUtf8("АЯёЁ№")), "АЯёЁ№");
}

// Every text of both windows fits its control at every resolution the
// window is shown at, with the fonts the window draws with; a control that
// grew to its text runs into no neighbour.
template <class Driver>
void EveryTextFitsItsControl() {
    Driver driver;
    WindowDriver& w = driver;
    for (const unsigned dpi : w.Resolutions()) {
        if (dpi != w.Dpi()) w.ShowAt(dpi);
        for (size_t i = 0; i < MainWindowLayout().controls.size(); ++i) w.ExpectTextsFit(Shown::Main, i, dpi);
    }
    for (size_t i = 0; i < NoAnswerLayout().controls.size(); ++i) w.ExpectTextsFit(Shown::NoAnswer, i, 96);
}

// A file given at start, by a Cyrillic name, is loaded as "Прочитать из
// файла" loads it; the program paints its window and, asked to, quits.
template <class Driver>
void AFileGivenIsShownAtStart() {
    ParamTable site = StartParams();
    site[LoopbackParam].values.Put(0, Cp("Да"));
    site[ExtraParam].values.Add("01 00 02 03");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / u8"vmtr-площадка";
    std::filesystem::create_directories(folder);
    const std::u8string name = (folder / u8"узел.cfg").u8string();
    const std::string file(name.begin(), name.end());
    SaveConfig(file, site);
    {
        Driver driver(file);
        WindowDriver& w = driver;
        EXPECT_TRUE(w.Errors().empty());
        EXPECT_EQ(w.BoxText(box::Loop), "да");
        EXPECT_EQ(w.Memo(), "01 00 02 03");
    }
    const auto [status, out] = Driver::StartProgramWith(file);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("first-paint-ns ", 0), 0u) << out;
    std::filesystem::remove_all(folder);
}

template <class Driver>
void ProgramsAndReadsTheDeviceOnTheTimer() {
    Driver driver;
    WindowDriver& w = driver;
    w.NoteTicks();
    w.Click("B_IKVK");
    w.SetMemo("01 10 02 03 04");
    w.Click("B_Prog");
    EXPECT_TRUE(w.TimerArmed());
    ASSERT_TRUE(w.WaitFor([&] { return w.Rules().Runs().Idle(); }, 30000));  // programmed and read back
    EXPECT_FALSE(w.TimerArmed());  // idle again: the timer sleeps
    EXPECT_EQ(w.Progress(), 512);
    ASSERT_TRUE(w.WaitFor([&] { return w.DevicePackets() == 64; }, 3000));
    EXPECT_EQ(w.DeviceMemory(), w.Rules().Image().bytes);
    // A tick a whole interval after the one before began, never closer
    // (the clock read a little after each begins).
    const auto ticks = w.Ticks();
    ASSERT_GE(ticks.size(), 64u + 64u);  // the programming's and the reading back's
    for (size_t i = 1; i < 64; ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::microseconds(109500)) << "tick " << i;

    // The device holds another setup; reading shows it.
    ParamTable other = StartParams();
    other[LoopbackParam].values.Put(0, Cp("Да"));
    DeviceImage device;
    ParamsToImage(other, device);
    w.SetDeviceMemory(device.bytes);
    w.Click("B_Uncode");
    ASSERT_TRUE(w.WaitFor([&] { return w.Rules().Runs().Idle(); }, 15000));
    EXPECT_FALSE(w.NoAnswerShown());
    EXPECT_EQ(w.DeviceRequests(), 64 + 64);  // the programming's reading back, then this one
    EXPECT_EQ(w.BoxText(box::Loop), "да");
    EXPECT_EQ(Kit(w, 1), "нет");
    EXPECT_EQ(w.Progress(), 512);
    EXPECT_TRUE(w.Errors().empty());
}

// Closing the window while programming is under way asks first; No keeps
// the window and the run, Yes closes it.
template <class Driver>
void ClosingWhileProgrammingAsksFirst() {
    Driver driver;
    WindowDriver& w = driver;
    std::vector<std::string> asked;
    bool answer = false;
    w.AnswerQuestions([&](const std::string& question) {
        asked.push_back(question);
        return answer;
    });
    w.Click("B_Prog");
    ASSERT_TRUE(w.WaitFor([&] { return w.DevicePackets() >= 2; }, 3000));
    EXPECT_FALSE(w.Close());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("Идёт программирование ВМТ-Р: отправлено ", 0), 0u) << asked[0];
    EXPECT_TRUE(w.StillShown());
    const int packets = w.DevicePackets();
    ASSERT_TRUE(w.WaitFor([&] { return w.DevicePackets() > packets; }, 3000));  // the run goes on
    answer = true;
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace scenario
}  // namespace vmtr

// The scenarios as tests of `Driver`'s window, under the same names for
// every toolkit.
#define WINDOW_SCENARIO_(suite, name, Driver) \
    TEST(suite, name) { ::vmtr::scenario::name<Driver>(); }
#define WINDOW_SCENARIOS(Driver)                                              \
    WINDOW_SCENARIO_(Window, StartsAsTheOperatorKnowsIt, Driver)               \
    WINDOW_SCENARIO_(Window, EveryControlStandsWhereTheLayoutSays, Driver)     \
    WINDOW_SCENARIO_(Window, TabFollowsTheKeyboardOrder, Driver)               \
    WINDOW_SCENARIO_(Window, EnterPressesTheFocusedButton, Driver)             \
    WINDOW_SCENARIO_(Window, PresetButtonsSetTheKits, Driver)                  \
    WINDOW_SCENARIO_(Window, KeysTypedIntoABoxCompleteItAsTheRulesSay, Driver) \
    WINDOW_SCENARIO_(Window, DeletingInAComboBoxSelectsNoItem, Driver)         \
    WINDOW_SCENARIO_(Window, MemoLinesAreTheLinesItShows, Driver)              \
    WINDOW_SCENARIO_(Window, EveryTextFitsItsControl, Driver)                  \
    WINDOW_SCENARIO_(CommandLine, AFileGivenIsShownAtStart, Driver)            \
    WINDOW_SCENARIO_(Transfer, ProgramsAndReadsTheDeviceOnTheTimer, Driver)    \
    WINDOW_SCENARIO_(Transfer, ClosingWhileProgrammingAsksFirst, Driver)
