// The configurator window, driven offscreen as an operator would use it:
// what only widgets show (keys as a keyboard delivers them, fonts, painting,
// dialogs, the timer). The window's rules are tested without widgets in
// app_test.cpp.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QStyleOption>
#include <QTest>
#include <filesystem>
#include <thread>

#include "cfgfile/config.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "ser2net_helpers.h"
#include "protocol/frames.h"
#include "sim/simulator.h"
#include "test_files.h"
#include "test_text.h"
#include "qt/forms.h"
#include "qt/text.h"
#include "window_scenarios.h"
#include "text/cp1251.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 3000) { return QTest::qWaitFor(done, ms); }

// The window on a fresh start, with the error boxes it shows collected.
struct Window {
    std::vector<std::pair<QString, QString>> errors;
    NoAnswerWindow noAnswer;
    std::unique_ptr<MainWindow> form;

    explicit Window(const std::optional<std::string>& file = std::nullopt) {
        ErrorBox = [this](const QString& caption, const QString& text) { errors.emplace_back(caption, text); };
        // Unsaved changes asked about are given up, as the window did without asking.
        SaveQuestionBox = [](const QString&, const QString&) { return ConfiguratorView::Answer::No; };
        form = std::make_unique<MainWindow>(noAnswer, file);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();  // so that it holds the keyboard focus
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // COM1 opens on a thread of its own.
        EXPECT_TRUE(Connected());
    }
    // Waits until no port is being opened.
    bool Connected() { return QTest::qWaitFor([&] { return !form->Rules().Connecting(); }, 10000); }
    ~Window() { form.reset(); }
    MainWindow* operator->() { return form.get(); }
    Configurator& Rules() { return form->Rules(); }
    EditableBox* Box(int b) { return form->Box(b); }
    EditableBox* Kit(int channel) { return form->Box(box::Kit(channel)); }
    QPushButton* Button(const char* name) { return form->Named<QPushButton>(name); }
    QPushButton* NoAnswerOk() { return noAnswer.findChild<QPushButton*>("B_OK"); }
    QStringList ErrorTexts() const {
        QStringList texts;
        for (const auto& e : errors) texts << e.second;
        return texts;
    }
};

// Gives a control the keyboard focus and returns the widget that an X
// keyboard's keys then go to: for a combo box the box itself, which hands
// the typing keys on to its edit line.
QWidget* Focus(QWidget* control) {
    control->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), control);
    return QApplication::focusWidget();
}

// Types into a combo box as the operator does: the whole text selected
// first. Key events carry their text, so that Cyrillic letters type too.
void TypeInto(EditableBox* combo, const QString& keys, bool selectAll = true) {
    QWidget* keyboard = Focus(combo);
    if (selectAll) combo->lineEdit()->selectAll();
    for (QChar c : keys) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(keyboard, &press);
        QApplication::sendEvent(keyboard, &release);
    }
}

void PressKey(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focus(control), key, modifiers);
}

// The control that holds the keyboard focus (a combo box for its edit line).
QWidget* FocusedControl() {
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<EditableBox*>(w->parentWidget())) return w->parentWidget();
    return w;
}

QWidget* AfterTab(QWidget* from, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    from->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    return FocusedControl();
}

struct Sims {
    DeviceSimulator com1;
    Sims() { MapPort(1, com1.Path()); }
};

std::string Temp(const std::string& name) { return TempPath("vmtr-ui", name); }

}  // namespace

TEST(Window, ErrorsShowInTheStandardBoxWithTheProgramsTitle) {
    MapPort(1, "/nonexistent/порт");  // a UTF-8 path, as Linux names files
    Window w;
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first, ApplicationTitle());
    EXPECT_EQ(w.errors[0].second, "Error opening port COM1: /nonexistent/порт does not exist.");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(ApplicationTitle(), "ui_tests");
    const auto box = MakeErrorBox(ApplicationTitle(), "Error opening port COM1.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    ASSERT_TRUE(box->button(QMessageBox::Ok));
}

TEST(Window, ThePortListOffersTheMachinesPortsAndAPickOfTheChosenOneChangesNothing) {
    Sims sims;
    DeviceSimulator com2;
    MapPort(2, com2.Path());
    Window w;
    TypeInto(w.Box(box::Connect), "COM2");
    ASSERT_TRUE(w.Connected() && w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM2");
    PressKey(w.Box(box::Connect), Qt::Key_Up);  // to COM1 by keyboard
    EXPECT_EQ(w.Box(box::Connect)->currentText(), "COM1");
    ASSERT_TRUE(w.Connected() && w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");
    // The list is read again as it opens; picking the chosen item from it
    // changes nothing: the port stays open.
    const SerialLine* open = w.Rules().OpenPort();
    w.Box(box::Connect)->showPopup();
    QAbstractItemView* list = w.Box(box::Connect)->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    EXPECT_GE(w.Box(box::Connect)->count(), 2);
    EXPECT_EQ(w.Box(box::Connect)->itemText(0), "COM1");
    EXPECT_EQ(w.Box(box::Connect)->itemText(1), "COM2");
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(w.Rules().OpenPort(), open);
    EXPECT_EQ(w.Box(box::Connect)->currentText(), "COM1");
    EXPECT_TRUE(w.errors.empty());
}

// ------------------------------------------------ texts, fonts, languages

namespace {

int CursorX(const QLineEdit* edit) { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); }

// How far a combo box's edit line shows `text` short of its full width, with
// the cursor after it as completion and selection leave it (0: all shown).
int HiddenPixels(EditableBox* combo, int item) {
    combo->setCurrentIndex(item);
    QLineEdit* edit = combo->lineEdit();
    edit->setCursorPosition(0);
    edit->grab();  // painting scrolls the line to the cursor
    const int start = CursorX(edit);
    edit->setCursorPosition(static_cast<int>(edit->text().size()));
    edit->grab();
    const int end = CursorX(edit);
    return QFontMetrics(edit->font()).horizontalAdvance(edit->text()) - (end - start);
}

// The text's rectangle as drawn from its label's corner.
QRect LabelTextRect(const QLabel* label) {
    return {label->pos(), QSize(label->fontMetrics().horizontalAdvance(label->text()), label->height())};
}

}  // namespace

// After "Прочитать из файла" with a name typed and Enter, nothing of the
// dialog stays on screen: its name completion list would lie over the
// window and take the next click.
TEST(Window, TheFileDialogLeavesNoCompletionListBehind) {
    Sims sims;
    const fs::path folder = Temp("dialog");
    fs::create_directories(folder);
    for (const char* name : {"site-a.cfg", "site-b.cfg"}) WriteFile((folder / name).string(), ConfigText(StartParams()));
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    Window w;
    std::vector<QWidget*> popups;
    // The operator, once the dialog is up: types the start of a name, sees
    // the completion list, types the rest and presses Enter.
    QTimer::singleShot(300, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setFocus();
        QTest::keyClicks(name, "site-");
        QTest::qWait(300);
        for (QCompleter* completer : dialog->findChildren<QCompleter*>())
            if (completer->popup()->isVisible()) popups.push_back(completer->popup());
        QTest::keyClicks(name, "a.cfg");
        QTest::keyClick(name, Qt::Key_Return);
    });
    w.Button("B_Load")->click();
    fs::current_path(before);
    EXPECT_TRUE(w.errors.empty()) << w.ErrorTexts().join("; ").toStdString();
    EXPECT_EQ(w.Rules().CurrentFileName(), (folder / "site-a.cfg").string());
    ASSERT_FALSE(popups.empty());
    QTest::qWait(100);
    for (QWidget* popup : popups) EXPECT_FALSE(popup->isVisible());
    fs::remove_all(folder);
}

// A group box's caption sits on its top line, as in any desktop program:
// the line runs through the caption's middle, and the controls inside stay
// below it.
TEST(Window, GroupBoxCaptionsSitOnTheirLine) {
    Sims sims;
    Window w;
    for (QGroupBox* group : w->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
        const std::string name = group->objectName().toStdString();
        EXPECT_LE(label.top(), 2) << name;
        EXPECT_NEAR(frame.top(), label.center().y(), 1) << name;
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden()) {
                EXPECT_GT(child->y(), frame.top()) << name << " " << child->objectName().toStdString();
            }
        }
    }
}

// The standard dialogs and buttons speak Russian; the file dialogs are made
// when first used, so that the window starts without listing a folder.
TEST(Window, StandardDialogsSpeakRussianAndWaitForTheirFirstUse) {
    Sims sims;
    Window w;
    EXPECT_TRUE(w->findChildren<QFileDialog*>().isEmpty());
    struct Seen {
        QString title, lookIn, accept, cancel;
    };
    std::vector<Seen> seen;
    w->RunFileDialog = [&](QFileDialog& dialog) -> std::optional<QString> {
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        EXPECT_EQ(dialog.nameFilters(), QStringList({"конфигурация (*.cfg)", "все файлы (*)"}));
        EXPECT_EQ(dialog.defaultSuffix(), "cfg");
        seen.push_back({dialog.windowTitle(), dialog.findChild<QLabel*>("lookInLabel")->text(),
                        buttons->buttons().first()->text(), buttons->button(QDialogButtonBox::Cancel)->text()});
        return std::nullopt;
    };
    w.Button("B_Load")->click();
    w.Button("B_Save")->click();
    w.Button("B_Load")->click();
    EXPECT_EQ(w->findChildren<QFileDialog*>().size(), 2);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "Открыть");
    EXPECT_EQ(seen[0].lookIn, "Перейти к:");
    EXPECT_EQ(seen[0].accept, "&Открыть");
    EXPECT_EQ(seen[0].cancel, "Отмена");
    EXPECT_EQ(seen[1].title, "Сохранить как");
    EXPECT_EQ(seen[1].accept, "&Сохранить");

}

// ------------------------------------------------------------ command line

namespace {

// vmtr-config started the way a shell with no display starts it.
std::string WithoutDisplay(const std::string& arguments) {
    return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " VMTR_CONFIG " " + arguments;
}

}  // namespace

TEST(CommandLine, AnswersWithoutADisplay) {
    const CommandResult help = RunCommand(WithoutDisplay("--help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vmtr-config [--simulator] [FILE]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--simulator"), std::string::npos) << help.out;
    // Where COM1 and COM2 come from, on Linux; Qt's own options are passed on.
    EXPECT_NE(help.out.find("$VMTR_COM1"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("passed on to Qt"), std::string::npos) << help.out;
    EXPECT_EQ(RunCommand(WithoutDisplay("-h")).out, help.out);

    const CommandResult version = RunCommand(WithoutDisplay("--version"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vmtr-config " VMTR_VERSION "\n");

    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--bogus", 2, "vmtr-config: unknown option --bogus"},
        {"a.cfg b.cfg", 2, "vmtr-config: unexpected argument 'b.cfg'"},
        {"-platform", 2, "vmtr-config: option -platform needs a value"},
        {"", 1, "vmtr-config: there is no display to show the window on"},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCommand(WithoutDisplay(c.arguments));
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.arguments << ": " << r.out;
    }
}

TEST(CommandLine, TakesQtsOptionsAndStartsWithTheSimulator) {
    const CommandResult r =
        RunCommand(WithoutDisplay("--simulator -platform offscreen").insert(0, "VMTR_EXIT_AFTER_FIRST_PAINT=1 "));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vmtr-config: COM1 is a simulated device inside the program"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first-paint-ns "), std::string::npos) << r.out;
}


// ----------------------------------------------------------- device runs

// A serial server's address typed into the port choice opens on Enter
// (and another on leaving the box), and the runs go over it: the device
// behind ser2net takes the settings and gives them back.
TEST(Transfer, AnAddressTypedIntoThePortChoiceCarriesTheRuns) {
    Sims sims;
    DeviceSimulator com2, remote, other;
    MapPort(2, com2.Path());  // what text that begins no item reopens
    Ser2net server({{remote.Path(), true}, {other.Path(), false}});
    Window w;
    EditableBox* port = w.Box(box::Connect);
    const QString address = QString::fromStdString(server.Address(0));
    TypeInto(port, address);
    ASSERT_TRUE(w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");  // from its first letter on, typing reopened nothing
    PressKey(port, Qt::Key_Return);
    ASSERT_TRUE(w.Connected() && w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), server.Address(0));
    EXPECT_EQ(port->currentText(), address);
    EXPECT_EQ(port->findText(address), port->currentIndex());

    w.Button("B_VKIK")->click();
    w.Button("B_Prog")->click();
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Runs().Idle(); }, 30000));  // programmed and read back
    ASSERT_TRUE(WaitFor([&] { return remote.Packets() == 64; }));
    EXPECT_EQ(remote.GetMemory(), w.Rules().Image().bytes);
    EXPECT_EQ(sims.com1.Packets(), 0);
    w.Button("B_IK")->click();  // the window shows another setup; reading brings the device's back
    w.Button("B_Uncode")->click();
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Runs().Idle(); }, 15000));
    EXPECT_EQ(remote.Requests(), 64 + 64);  // the reading back, then this one
    EXPECT_EQ(w.Kit(1)->currentText(), "ВК");
    EXPECT_TRUE(w.errors.empty()) << w.ErrorTexts().join("; ").toStdString();

    // Another, raw, opened by leaving the box; both stay in the list.
    const QString raw = QString::fromStdString(server.Address(1));
    TypeInto(port, raw);
    w.Button("B_Prog")->setFocus();
    ASSERT_TRUE(WaitFor([&] { return w.Rules().OpenPort() && w.Rules().OpenPort()->Name() == server.Address(1); }));
    EXPECT_GE(port->findText(address), 0);
    EXPECT_EQ(port->findText(raw), port->currentIndex());
    EXPECT_TRUE(w.errors.empty()) << w.ErrorTexts().join("; ").toStdString();
}

TEST(Transfer, ASilentDeviceShowsTheErrorWindow) {
    DeviceSimulator silent({.silent = true});
    MapPort(1, silent.Path());
    Window w;
    w.Button("B_Uncode")->click();
    ASSERT_TRUE(WaitFor([&] { return w.noAnswer.isVisible(); }));
    EXPECT_TRUE(w.Rules().Runs().Idle());
    EXPECT_EQ(silent.Requests(), 1);  // no further request
    w.NoAnswerOk()->click();
    EXPECT_FALSE(w.noAnswer.isVisible());
}

// The line pulled away mid-run (the far end of its pseudo-terminal closed,
// as when an adapter is unplugged): said once, with the device and the
// cause; the run ends and nothing hangs.
TEST(Transfer, ALostLineIsShownOnceAndTheRunEnds) {
    auto line = std::make_unique<Pty>();
    MapPort(1, line->SlavePath());
    Window w;
    w.Button("B_Prog")->click();
    ASSERT_TRUE(WaitFor([&] { return w->ProgressGauge()->Progress() >= 16; }));
    line->CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return !w.errors.empty(); }));
    QTest::qWait(300);
    ASSERT_EQ(w.ErrorTexts().size(), 1);
    const QRegularExpression said(QRegularExpression::anchoredPattern(QRegularExpression::escape(QString::fromStdString(
        "Error reading port COM1: " + line->SlavePath() + ": hung up.\nProgramming stopped after ")) +
        "[0-9]+ of 64 packets: the device now holds part of the new setup; program it again\\."));
    EXPECT_TRUE(said.match(w.ErrorTexts()[0]).hasMatch()) << w.ErrorTexts()[0].toStdString();
    EXPECT_TRUE(w.Rules().Runs().Idle());
    EXPECT_FALSE(w->TickTimer()->isActive());
    EXPECT_FALSE(w.Rules().OpenPort());
}

TEST(Transfer, ALateTickIsNotMadeUpByAShorterGap) {
    DeviceSimulator silent({.silent = true});
    MapPort(1, silent.Path());
    Window w;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    QObject::connect(w->TickTimer(), &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    // A programming run to a device that takes it all: 64 ticks. The main
    // thread is busy for 60 ms now and then: the tick due then comes late.
    w.Button("B_Prog")->click();
    for (int at : {250, 600, 950})
        QTimer::singleShot(at, [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
    QTest::qWait(1300);
    ASSERT_GE(ticks.size(), 8u);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::microseconds(109500)) << "tick " << i;
}

// ------------------------------------------------- the shared scenarios

namespace {

Rect RectOf(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }

// The scenarios' driver (window_scenarios.h): the Qt window, offscreen,
// with COM1 on a simulated device behind a pseudo-terminal.
class QtWindow final : public WindowDriver {
public:
    explicit QtWindow(const std::optional<std::string>& file = std::nullopt) : window_(file) {}
    ~QtWindow() override {
        if (questionsAnswered_) QuestionBox = savedQuestionBox_;
    }

    Configurator& Rules() override { return window_.Rules(); }
    std::vector<std::string> Errors() override {
        std::vector<std::string> texts;
        for (const auto& e : window_.errors) texts.push_back(e.second.toStdString());
        return texts;
    }
    std::string Title(Shown window) override { return Of(window)->windowTitle().toStdString(); }

    std::string BoxText(int b) override { return window_.Box(b)->currentText().toStdString(); }
    int BoxItem(int b) override { return window_.Box(b)->ItemIndex(); }
    bool BoxEnabled(int b) override { return window_.Box(b)->isEnabled(); }
    std::string Selected(int b) override { return window_.Box(b)->lineEdit()->selectedText().toStdString(); }
    int Cursor(int b) override { return window_.Box(b)->lineEdit()->cursorPosition(); }
    void TypeInto(int b, const std::string& keys, bool selectAll) override {
        ::TypeInto(window_.Box(b), QString::fromStdString(keys), selectAll);
    }
    void Press(int b, Keystroke key) override { PressKey(window_.Box(b), QtKey(key.key), Modifiers(key)); }

    void Click(const std::string& button) override { window_.Button(button.c_str())->click(); }
    void PressOn(const std::string& control, Keystroke key) override {
        PressKey(Widget(Shown::Main, control), QtKey(key.key), Modifiers(key));
    }
    std::string AfterTab(const std::string& control, bool shift) override {
        window_->activateWindow();
        return ::AfterTab(Widget(Shown::Main, control), shift ? Qt::ShiftModifier : Qt::NoModifier)
            ->objectName()
            .toStdString();
    }

    void SetMemo(const std::string& text) override { window_->Memo()->setPlainText(QString::fromStdString(text)); }
    std::string Memo() override { return window_->Memo()->toPlainText().toStdString(); }
    std::vector<std::string> MemoLines() override { return window_->MemoLines(); }
    int Progress() override { return window_->ProgressGauge()->Progress(); }
    int MaxProgress() override { return window_->ProgressGauge()->MaxValue(); }
    bool TimerArmed() override { return window_->TickTimer()->isActive(); }
    bool NoAnswerShown() override { return window_.noAnswer.isVisible(); }

    unsigned Dpi() override { return static_cast<unsigned>(window_->logicalDpiX()); }
    Rect WindowPlacement(Shown window) override { return {Of(window)->x(), Of(window)->y(), Of(window)->width(), Of(window)->height()}; }
    // The main window is moved into the screen's work area; the no-answer
    // window opens over it when shown, and stands at its layout's place till then.
    Rect PlaceOnTheScreen(Shown window) override {
        const WindowLayout& layout = LayoutOf(window);
        if (window == Shown::NoAnswer) return layout.at;
        const QRect area = Of(window)->screen()->availableGeometry(), frame = Of(window)->frameGeometry();
        const Rect outer = PlaceInWorkArea({layout.at.left, layout.at.top, frame.width(), frame.height()},
                                           {area.left(), area.top(), area.width(), area.height()})
                               .outer;
        return {outer.left, outer.top, layout.at.width, layout.at.height};
    }
    bool Has(Shown window, const std::string& control) override {
        return Of(window)->findChild<QWidget*>(QString::fromStdString(control)) != nullptr;
    }
    Rect Placement(Shown window, const std::string& control) override { return RectOf(Widget(window, control)->geometry()); }
    // Each control stands in its group's widget: where the layout puts it.
    Rect LayoutPlacement(Shown window, size_t i) override { return LayoutOf(window).controls[i].at; }
    bool ControlShown(Shown window, const std::string& control) override { return !Widget(window, control)->isHidden(); }
    bool ControlEnabled(Shown window, const std::string& control) override { return Widget(window, control)->isEnabled(); }
    std::string Caption(Shown window, const std::string& control) override {
        QWidget* widget = Widget(window, control);
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
        if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
        if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
        return "(no caption: " + control + ")";
    }
    std::string ItemText(Shown window, const std::string& control, size_t item) override {
        return qobject_cast<QComboBox*>(Widget(window, control))->itemText(static_cast<int>(item)).toStdString();
    }

    // Offscreen, the window is shown at one resolution.
    std::vector<unsigned> Resolutions() override { return {Dpi()}; }
    void ShowAt(unsigned dpi) override { ADD_FAILURE() << "the Qt window is shown at " << Dpi() << " dpi, not " << dpi; }
    void ExpectTextsFit(Shown window, size_t i, unsigned) override {
        const Control& c = LayoutOf(window).controls[i];
        QWidget* widget = Widget(window, c.name);
        if (auto* combo = qobject_cast<EditableBox*>(widget)) {
            for (int k = 0; k < combo->count(); ++k)
                EXPECT_LE(HiddenPixels(combo, k), 1) << c.name << " " << combo->itemText(k).toStdString();
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
            const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // An access key's '&' is not drawn: it underlines its letter.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(FromUtf8(CaptionText(button->text().toStdString()))),
                      inside.width())
                << c.name;
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->isHidden()) {
            const QRect text = LabelTextRect(label);
            EXPECT_TRUE(label->parentWidget()->rect().contains(text)) << c.name;
            for (QWidget* neighbour : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (neighbour == label || neighbour->isHidden()) continue;
                EXPECT_FALSE(neighbour->geometry().intersects(text))
                    << c.name << " runs into " << neighbour->objectName().toStdString();
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            EXPECT_TRUE(group->rect().contains(title)) << c.name;
        }
    }

    bool WaitFor(const std::function<bool()>& done, int ms) override { return ::WaitFor(done, ms); }
    int DevicePackets() override { return sims_.com1.Packets(); }
    int DeviceRequests() override { return sims_.com1.Requests(); }
    Memory DeviceMemory() override { return sims_.com1.GetMemory(); }
    void SetDeviceMemory(const Memory& memory) override { sims_.com1.SetMemory(memory); }
    void NoteTicks() override {
        QObject::connect(window_->TickTimer(), &QTimer::timeout,
                         [this] { ticks_.push_back(std::chrono::steady_clock::now()); });
    }
    std::vector<std::chrono::steady_clock::time_point> Ticks() override { return ticks_; }
    void AnswerQuestions(std::function<bool(const std::string&)> answer) override {
        if (!questionsAnswered_) savedQuestionBox_ = QuestionBox;
        questionsAnswered_ = true;
        QuestionBox = [answer](const QString&, const QString& text) { return answer(text.toStdString()); };
    }
    bool Close() override { return window_->close() && !window_->isVisible(); }
    bool StillShown() override { return window_->isVisible(); }
    static std::pair<int, std::string> StartProgramWith(const std::string& file) {
        Sims sims;  // its COM1
        // A runtime folder, as a desktop session gives: else Qt's first line
        // says it made one.
        const fs::path runtime = Temp("runtime");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const CommandResult r = RunCommand("XDG_RUNTIME_DIR=" + runtime.string() + " VMTR_EXIT_AFTER_FIRST_PAINT=1 " +
                                           WithoutDisplay("-platform offscreen '" + file + "'"));
        fs::remove_all(runtime);
        return {r.status, r.out};
    }

private:
    QWidget* Of(Shown window) {
        return window == Shown::Main ? static_cast<QWidget*>(window_.form.get()) : &window_.noAnswer;
    }
    QWidget* Widget(Shown window, const std::string& name) {
        QWidget* widget = Of(window)->findChild<QWidget*>(QString::fromStdString(name));
        if (!widget) throw std::runtime_error("no control " + name);
        return widget;
    }
    static Qt::Key QtKey(Key key) {
        switch (key) {
            case Key::Backspace: return Qt::Key_Backspace;
            case Key::Delete: return Qt::Key_Delete;
            case Key::Return: return Qt::Key_Return;
            case Key::KeypadEnter: return Qt::Key_Enter;
            case Key::Space: return Qt::Key_Space;
            case Key::Tab: return Qt::Key_Tab;
            case Key::Up: return Qt::Key_Up;
            case Key::Down: return Qt::Key_Down;
            case Key::X: return Qt::Key_X;
        }
        return Qt::Key_unknown;
    }
    static Qt::KeyboardModifiers Modifiers(Keystroke key) {
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (key.ctrl) modifiers |= Qt::ControlModifier;
        if (key.shift) modifiers |= Qt::ShiftModifier;
        return modifiers;
    }

    Sims sims_;  // before the window: its COM1
    Window window_;
    std::vector<std::chrono::steady_clock::time_point> ticks_;
    bool questionsAnswered_ = false;
    std::function<bool(const QString&, const QString&)> savedQuestionBox_;
};

}  // namespace

WINDOW_SCENARIOS(QtWindow)

// ------------------------------------------------ what only Qt's window has

TEST(Window, StartsWithTheKeyboardOnTheFirstControlAndAPreciseTimer) {
    Sims sims;
    Window w;
    // The first control of the keyboard's order holds the keyboard.
    EXPECT_EQ(FocusedControl(), w.Box(box::Code));
    EXPECT_EQ(w->TickTimer()->timerType(), Qt::PreciseTimer);
}

// Each window and control is named as in the layout, and stands in the
// widget of its group; the windows hold the layout's widgets.
TEST(Window, EveryControlStandsInItsGroup) {
    Sims sims;
    Window w;
    const std::pair<QWidget*, const WindowLayout*> windows[] = {{w.form.get(), &MainWindowLayout()},
                                                                {&w.noAnswer, &NoAnswerLayout()}};
    int combos = 0, buttons = 0, labels = 0, groups = 0;
    for (const auto& [window, layout] : windows) {
        EXPECT_EQ(window->objectName().toStdString(), layout->name);
        for (const Control& c : layout->controls) {
            auto* widget = window->findChild<QWidget*>(QString::fromStdString(c.name));
            ASSERT_TRUE(widget) << c.name;
            const std::string parent = c.parent < 0 ? layout->name : layout->controls[static_cast<size_t>(c.parent)].name;
            EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), parent) << c.name;
        }
        combos += static_cast<int>(window->findChildren<EditableBox*>().size());
        buttons += static_cast<int>(window->findChildren<QPushButton*>().size());
        for (QLabel* label : window->findChildren<QLabel*>()) labels += label->isHidden() ? 0 : 1;
        groups += static_cast<int>(window->findChildren<QGroupBox*>().size());
    }
    EXPECT_EQ(combos, 6 + 32 + 2);  // the stream, the kits, the port and the version
    EXPECT_EQ(buttons, 6 + 4 + 1);
    EXPECT_EQ(labels, 6 + 32 + 1 + 1 + 1);  // and the status line
    EXPECT_EQ(groups, 3 + 4);
}

// The window's fonts come with it (Window.EveryTextFitsItsControl_WithoutSystemFonts
// runs this where fontconfig knows no Liberation font).
TEST(Window, TheWindowsFontsComeWithIt) {
    Sims sims;
    Window w;
    EXPECT_EQ(QFontInfo(w->font()).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11);
    EXPECT_EQ(QFontInfo(w->Named("Label39")->font()).family(), "Liberation Sans");
    EXPECT_TRUE(QFontInfo(w->Named("Label39")->font()).bold());
    EXPECT_EQ(QFontInfo(w->Memo()->font()).family(), "Liberation Mono");
}
