// The one layout table both windows are built from: where each control of
// the configurator stands at 96 dpi, what it is called and shows, and the
// keyboard's order. The windows' tests check that they stand where the
// table says; the places themselves are asserted here only.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <stdexcept>

#include "app/layout.h"

using namespace vmtr;

namespace vmtr {
// Failures show a rectangle as left, top, width x height.
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.left << "," << r.top << " " << r.width << "x" << r.height;
}
}  // namespace vmtr

namespace {

const Control& Named(const WindowLayout& window, const std::string& name) {
    const int at = ControlNamed(window, name);
    if (at < 0) throw std::invalid_argument("no control " + name);
    return window.controls[static_cast<size_t>(at)];
}

Rect InWindowNamed(const WindowLayout& window, const std::string& name) {
    return InWindow(window, static_cast<size_t>(ControlNamed(window, name)));
}

// A label's corner as the pixel its text begins at.
Rect AtLeastAPixel(Rect r) {
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    return r;
}

}  // namespace

TEST(Layout, TheMainWindowIsWhereTheOperatorKnowsIt) {
    const WindowLayout& w = MainWindowLayout();
    EXPECT_EQ(w.title, "Конфигуратор ВМТ-Р версия 2.0");
    // The status line below the gauge makes the window 16 pixels higher.
    EXPECT_EQ(w.at, (Rect{207, 182, 632, 406 + 16}));
    struct Case {
        const char* name;
        Rect inWindow;
    };
    const Case cases[] = {
        {"GB_E1", {8, 8, 217, 161}},
        {"GB_Analog", {232, 8, 393, 297}},
        {"GB_Extra", {232, 312, 393, 89}},
        {"GB_03", {232 + 296, 8 + 16, 89, 217}},
        {"B_Load", {8, 256, 145, 25}},
        {"B_Save", {8, 288, 145, 25}},
        {"B_Uncode", {8, 320, 145, 25}},
        {"B_Prog", {8, 352, 145, 25}},
        {"G_Prog", {8, 384, 145, 17}},
        {"B_IKVK", {232 + 136, 8 + 240, 49, 25}},
        {"B_Nop", {232 + 312, 8 + 240, 57, 25}},
        {"M_Extra", {232 + 8, 312 + 16, 377, 65}},
        {"E_Version", {152, 8, 73, 21}},
        // On a line of its own under its label, with room to grow.
        {"CB_Connect", {16, 200, 73, 21}},
        {"StatusLine", {8, 404, 617, 16}},
        {"CB_Sync", {8 + 112, 8 + 12, 73, 21}},
        {"CB_Quartz", {8 + 128, 8 + 132, 73, 21}},
        {"CB_1d", {232 + 296 + 32, 8 + 16 + 16 + 24 * 5, 49, 21}},
        {"CB_Version", {72, 8, 73, 21}},
        // Labels are as big as their text: only their corner is laid out.
        {"Label39", {16, 184, 0, 0}},
        {"Label32", {232 + 296 + 10, 8 + 16 + 24 + 24 * 7, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(InWindowNamed(w, c.name), c.inWindow) << c.name;
    // In its group, as a group's children are placed.
    EXPECT_EQ(Named(w, "CB_1d").at, (Rect{32, 16 + 24 * 5, 49, 21}));
    EXPECT_EQ(Named(w, "GB_03").at, (Rect{296, 16, 89, 217}));
    EXPECT_EQ(w.controls[static_cast<size_t>(Named(w, "CB_1d").parent)].name, "GB_03");

    EXPECT_EQ(Named(w, "Label30").caption, "1D");
    EXPECT_EQ(Named(w, "GB_AL2").caption, "АЛ2");
    EXPECT_EQ(Named(w, "B_IKVK").caption, "ИК / ВК");
    EXPECT_EQ(Named(w, "CB_1E").box, box::Kit(0x1E));
    EXPECT_EQ(Named(w, "CB_Signal").items, (std::vector<std::string>{"прямая", "инверсная"}));
    EXPECT_EQ(Named(w, "CB_05").items, (std::vector<std::string>{"нет", "ИК", "ВК", "ДКИ"}));
    EXPECT_TRUE(Named(w, "CB_Connect").items.empty());  // the machine's ports
    for (const char* hidden : {"CB_Version", "Label40", "E_Version"}) EXPECT_FALSE(Named(w, hidden).visible) << hidden;
    EXPECT_FALSE(Named(w, "E_Version").enabled);
    for (int channel = 0; channel < KitCount; ++channel)
        EXPECT_EQ(w.controls[static_cast<size_t>(ControlOfBox(w, box::Kit(channel)))].enabled, !KeepsNoKit(channel)) << channel;
    EXPECT_TRUE(Named(w, "Label39").bold);
}

TEST(Layout, TheNoAnswerWindowIsWhereTheOperatorKnowsIt) {
    const WindowLayout& w = NoAnswerLayout();
    EXPECT_EQ(w.name, "Form2");
    EXPECT_EQ(w.title, "Ошибка");
    EXPECT_EQ(w.at, (Rect{413, 445, 187, 88}));
    EXPECT_EQ(InWindowNamed(w, "Label1"), (Rect{32, 8, 0, 0}));
    EXPECT_EQ(Named(w, "Label1").caption, "Нет связи с устройством");
    EXPECT_FALSE(Named(w, "Label1").bold);
    EXPECT_EQ(InWindowNamed(w, "B_OK"), (Rect{64, 56, 65, 25}));
    EXPECT_EQ(Named(w, "B_OK").command, Command::CloseNoAnswer);
}

TEST(Layout, TabGoesThroughTheControlsInTheKeyboardsOrder) {
    // The commands and the port right after the stream settings, then the
    // kits, the presets and the memo: "Записать в файл" is six Tabs from
    // "Кодировка".
    std::vector<std::string> expected = {"CB_Code", "CB_Signal", "CB_Quartz", "CB_Atten", "CB_Sync", "CB_Loop",
                                         "B_Save",  "B_Load",    "B_Prog",    "B_Uncode", "CB_Connect"};
    for (int channel = 0; channel < KitCount; ++channel) expected.push_back(BoxName(box::Kit(channel)));
    for (const char* name : {"B_IK", "B_VK", "B_IKVK", "B_VKIK", "B_DKI", "B_Nop", "M_Extra"}) expected.push_back(name);
    std::vector<std::string> order;
    for (size_t control : TabOrder(MainWindowLayout())) order.push_back(MainWindowLayout().controls[control].name);
    EXPECT_EQ(order, expected);
}

// Every box and every command has one control; a control stands inside its
// group, which comes before it; no two overlap.
TEST(Layout, EachControlHasItsPlaceAndItsOwnRoom) {
    for (const WindowLayout* window : {&MainWindowLayout(), &NoAnswerLayout()}) {
        std::set<std::string> names;
        for (size_t i = 0; i < window->controls.size(); ++i) {
            const Control& c = window->controls[i];
            EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
            const Rect at = InWindow(*window, i);
            EXPECT_GE(at.left, 0) << c.name;
            EXPECT_GE(at.top, 0) << c.name;
            EXPECT_LE(at.Right(), window->at.width) << c.name;
            EXPECT_LE(at.Bottom(), window->at.height) << c.name;
            if (c.parent >= 0) {
                ASSERT_LT(c.parent, static_cast<int>(i)) << c.name;
                const Control& group = window->controls[static_cast<size_t>(c.parent)];
                EXPECT_EQ(group.kind, ControlKind::Group) << c.name;
                EXPECT_LE(c.at.Right(), group.at.width) << c.name;
                EXPECT_LE(c.at.Bottom(), group.at.height) << c.name;
            }
            EXPECT_EQ(c.growth == Growth::RightwardAndDown, c.kind == ControlKind::Label) << c.name;
            for (size_t j = 0; j < i; ++j) {
                const Control& other = window->controls[j];
                if (other.parent != c.parent || !other.visible || !c.visible) continue;
                const Rect a = AtLeastAPixel(c.at), b = AtLeastAPixel(other.at);
                const bool overlap = a.left < b.Right() && b.left < a.Right() && a.top < b.Bottom() && b.top < a.Bottom();
                EXPECT_FALSE(overlap) << c.name << " on " << other.name;
            }
        }
    }
    const WindowLayout& w = MainWindowLayout();
    for (int b = 0; b < box::Count; ++b) {
        const int control = ControlOfBox(w, b);
        ASSERT_GE(control, 0) << BoxName(b);
        EXPECT_EQ(w.controls[static_cast<size_t>(control)].name, BoxName(b));
    }
    std::multiset<Command> commands;
    std::multiset<ControlKind> kinds;
    for (const Control& c : w.controls) {
        kinds.insert(c.kind);
        if (c.kind == ControlKind::Button) commands.insert(c.command);
    }
    for (int command = static_cast<int>(Command::PresetIK); command <= static_cast<int>(Command::ProgramDevice); ++command)
        EXPECT_EQ(commands.count(static_cast<Command>(command)), 1u) << command;
    EXPECT_EQ(kinds.count(ControlKind::Box), 6u + 32 + 2u);
    EXPECT_EQ(kinds.count(ControlKind::Group), 3u + 4);
    EXPECT_EQ(kinds.count(ControlKind::Label), 6u + 32 + 1 + 1);
    EXPECT_EQ(kinds.count(ControlKind::Button), 6u + 4);
    EXPECT_EQ(kinds.count(ControlKind::Memo), 1u);
    EXPECT_EQ(kinds.count(ControlKind::Gauge), 1u);
    EXPECT_EQ(kinds.count(ControlKind::Status), 1u);
}

// The four commands, each stream setting's label and the port's label have
// an access key, no two the same; a label's key gives its box the focus.
TEST(Layout, AccessKeysAreTheCommandsAndTheLabelsOfTheSettings) {
    const WindowLayout& w = MainWindowLayout();
    const std::pair<const char*, const char*> cases[] = {
        {"B_Load", "П"},  {"B_Save", "З"},  {"B_Uncode", "Ч"}, {"B_Prog", "Р"},  {"Label37", "С"}, {"Label36", "У"},
        {"Label33", "К"}, {"Label34", "Г"}, {"Label38", "В"},  {"Label35", "А"}, {"Label39", "Д"},
    };
    std::set<std::string> keys;
    for (const Control& c : w.controls)
        if (const std::string key = AccessKey(c.caption); !key.empty()) {
            EXPECT_TRUE(keys.insert(key).second) << key << " twice";
        }
    EXPECT_EQ(keys.size(), std::size(cases));
    for (const auto& [name, key] : cases) EXPECT_EQ(AccessKey(Named(w, name).caption), key) << name;
    EXPECT_EQ(CaptionText(Named(w, "B_Prog").caption), "Программирование ВМТ-Р");
    EXPECT_EQ(CaptionText(Named(w, "Label35").caption), "Кварцевый генер.");
    // Each label of a setting names its box, which a screen reader calls by
    // the label's text.
    for (const char* label : {"Label33", "Label34", "Label35", "Label36", "Label37", "Label38", "Label39"}) {
        const Control& l = Named(w, label);
        ASSERT_GE(l.buddy, 0) << label;
        const Control& box = w.controls[static_cast<size_t>(l.buddy)];
        EXPECT_EQ(box.kind, ControlKind::Box) << label;
        EXPECT_EQ(box.accessibleName, CaptionText(l.caption)) << label;
    }
    EXPECT_EQ(w.controls[static_cast<size_t>(Named(w, "Label39").buddy)].name, "CB_Connect");
    EXPECT_EQ(Named(w, "CB_0A").accessibleName, "Канал 0A");
    EXPECT_EQ(w.controls[static_cast<size_t>(Named(w, "Label11").buddy)].name, "CB_0A");
    EXPECT_EQ(Named(w, "GB_AL2").accessibleName, "АЛ2");
    EXPECT_EQ(Named(w, "G_Prog").accessibleName, "Выполнено");
}

TEST(Layout, CaptionsReadWithoutTheirAccessKeysMark) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"&Кодировка", "Кодировка", "К"}, {"Си&гнализация", "Сигнализация", "Г"}, {"ИК / ВК", "ИК / ВК", ""},
        {"a && b", "a & b", ""},            {"&file", "file", "F"},                  {"ends &", "ends &", ""},
        {"ёж &ёлка", "ёж ёлка", "Ё"},
    };
    for (const auto& [caption, text, key] : cases) {
        EXPECT_EQ(CaptionText(caption), text) << caption;
        EXPECT_EQ(AccessKey(caption), key) << caption;
    }
}

TEST(Layout, TheTitleNamesTheFileHeldAndMarksChanges) {
    const std::tuple<std::string, bool, const char*> cases[] = {
        {"", false, "Конфигуратор ВМТ-Р версия 2.0"},
        {"", true, "*Конфигуратор ВМТ-Р версия 2.0"},
        {"/home/op/site.cfg", false, "site.cfg — Конфигуратор ВМТ-Р версия 2.0"},
        {"/home/op/site.cfg", true, "*site.cfg — Конфигуратор ВМТ-Р версия 2.0"},
    };
    for (const auto& [file, modified, title] : cases) EXPECT_EQ(MainWindowTitle(file, modified), title) << file;
}

// A window opens where it should while it fits the work area; else it is
// moved into it, never made smaller for that; only a window larger than
// the work area takes its size, and scrolls.
TEST(Layout, AWindowOpensInsideTheWorkArea) {
    const Rect screen = {0, 0, 1280, 1024};
    const Rect small = {0, 0, 1024, 600 - 40};  // a task bar below
    struct Case {
        const char* what;
        Rect wanted, workArea, outer;
        bool scrolls;
    };
    const Case cases[] = {
        {"fits where it is", {207, 182, 640, 452}, screen, {207, 182, 640, 452}, false},
        {"moved up into a short screen", {207, 182, 640, 452}, small, {207, 108, 640, 452}, false},
        {"moved left and up", {900, 500, 640, 452}, small, {384, 108, 640, 452}, false},
        {"moved onto a second screen's area", {207, 182, 640, 452}, {1280, 0, 1920, 1080}, {1280, 182, 640, 452}, false},
        {"higher than the work area: its height, scrolling", {207, 182, 960, 660}, small, {64, 0, 960, 560}, true},
        {"wider and higher", {207, 182, 1100, 700}, small, {0, 0, 1024, 560}, true},
    };
    for (const Case& c : cases) {
        const PlacedWindow placed = PlaceInWorkArea(c.wanted, c.workArea);
        EXPECT_EQ(placed.outer, c.outer) << c.what;
        EXPECT_EQ(placed.scrolls, c.scrolls) << c.what;
    }
}

TEST(Layout, AControlGrowsOnlyAsItsGrowthLets) {
    const Rect box = {104, 84, 73, 21};
    struct Case {
        const char* what;
        Growth growth;
        int width, height;
        Rect at;
    };
    const Case cases[] = {
        {"a fixed control keeps its size", Growth::None, 90, 30, box},
        {"wider to its text", Growth::Rightward, 90, 30, {104, 84, 90, 21}},
        {"never narrower", Growth::Rightward, 50, 10, box},
        {"a label: its text's size", Growth::RightwardAndDown, 90, 30, {104, 84, 90, 30}},
    };
    for (const Case& c : cases) EXPECT_EQ(Grown(box, c.growth, c.width, c.height), c.at) << c.what;
    EXPECT_EQ(Grown({16, 184, 0, 0}, Growth::RightwardAndDown, 70, 13), (Rect{16, 184, 70, 13}));
    // The port choice: as wide as its text, up to its widest.
    const Rect port = {16, 200, 73, 21};
    EXPECT_EQ(Grown(port, Growth::WithText, 150, 30, 209), (Rect{16, 200, 150, 21}));
    EXPECT_EQ(Grown(port, Growth::WithText, 400, 30, 209), (Rect{16, 200, 209, 21}));
    EXPECT_EQ(Grown(port, Growth::WithText, 20, 30, 209), port);
}
