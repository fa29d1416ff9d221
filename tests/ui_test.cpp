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
#include "qt/application.h"
#include "qt/forms.h"
#include "qt/text.h"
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

TEST(Window, StartsAsTheOperatorKnowsIt) {
    Sims sims;
    Window w;
    EXPECT_TRUE(w.errors.empty());
    EXPECT_EQ(w->windowTitle(), "Конфигуратор ВМТ-Р версия 2.0");
    // The first control of the keyboard's order holds the keyboard.
    EXPECT_EQ(FocusedControl(), w.Box(box::Code));
    EXPECT_EQ(w.Box(box::Sync)->currentText(), "ведомый");
    for (EditableBox* c : {w.Box(box::Code), w.Box(box::Signal), w.Box(box::Quartz), w.Box(box::Atten), w.Box(box::Loop), w.Box(box::Connect)})
        EXPECT_EQ(c->ItemIndex(), 0) << c->objectName().toStdString();
    for (int channel = 0; channel < KitCount; ++channel) EXPECT_EQ(w.Kit(channel)->currentText(), "нет");
    EXPECT_FALSE(w.Kit(0)->isEnabled());
    EXPECT_FALSE(w.Kit(16)->isEnabled());
    EXPECT_TRUE(w.Kit(1)->isEnabled());
    EXPECT_TRUE(w->Memo()->toPlainText().isEmpty());
    EXPECT_EQ(w->ProgressGauge()->Progress(), 0);
    EXPECT_EQ(w->ProgressGauge()->MaxValue(), 512);
    EXPECT_FALSE(w.noAnswer.isVisible());
    // The timer sleeps until a run is armed.
    EXPECT_FALSE(w->TickTimer()->isActive());
    EXPECT_EQ(w->TickTimer()->timerType(), Qt::PreciseTimer);
    ASSERT_TRUE(w.Rules().OpenPort());
    EXPECT_EQ(w.Rules().OpenPort()->Name(), "COM1");
    // Keyboard order through the stream settings, then the kits.
    w->activateWindow();
    EXPECT_EQ(AfterTab(w.Box(box::Code)), w.Box(box::Signal));
    EXPECT_EQ(AfterTab(w.Box(box::Atten)), w.Box(box::Sync));
    EXPECT_EQ(AfterTab(w.Box(box::Loop)), w.Button("B_Save"));  // the commands right after the stream
    EXPECT_EQ(AfterTab(w.Box(box::Connect)), w.Kit(1));  // channel 0 is disabled
    EXPECT_EQ(AfterTab(w.Kit(15)), w.Kit(17));
    EXPECT_EQ(AfterTab(w.Kit(31)), w.Button("B_IK"));
    EXPECT_EQ(AfterTab(w.Button("B_Nop")), w->Memo());
    // Tab leaves the memo instead of typing into it.
    w->Memo()->setPlainText("01 02");
    EXPECT_EQ(AfterTab(w->Memo()), w.Box(box::Code));
    EXPECT_EQ(AfterTab(w.Box(box::Code), Qt::ShiftModifier), w->Memo());
    EXPECT_EQ(AfterTab(w->Memo(), Qt::ShiftModifier), w.Button("B_Nop"));
    EXPECT_EQ(w->Memo()->toPlainText(), "01 02");
    EXPECT_EQ(AfterTab(w.Button("B_Save")), w.Button("B_Load"));
    EXPECT_EQ(AfterTab(w.Button("B_Uncode")), w.Box(box::Connect));
    // The buttons reach the rules; Enter on a focused button presses it,
    // as Space does.
    w.Button("B_IKVK")->click();
    EXPECT_EQ(w.Kit(1)->currentText(), "ИК");
    EXPECT_EQ(w.Kit(17)->currentText(), "ВК");
    PressKey(w.Button("B_VK"), Qt::Key_Return);
    EXPECT_EQ(w.Kit(17)->currentText(), "ВК");
    EXPECT_EQ(w.Kit(1)->currentText(), "ВК");
    PressKey(w.Button("B_DKI"), Qt::Key_Enter);
    EXPECT_EQ(w.Kit(1)->currentText(), "ДКИ");
    PressKey(w.Button("B_Nop"), Qt::Key_Space);
    EXPECT_EQ(w.Kit(1)->currentText(), "нет");
}

// Every control stands where the layout puts it, by its name in its group,
// shown or hidden as it says; one that may grow is at least as big.
TEST(Window, EveryControlStandsWhereTheLayoutSays) {
    Sims sims;
    Window w;
    const std::pair<QWidget*, const WindowLayout*> windows[] = {{w.form.get(), &MainWindowLayout()},
                                                                {&w.noAnswer, &NoAnswerLayout()}};
    for (const auto& [window, layout] : windows) {
        EXPECT_EQ(window->objectName().toStdString(), layout->name);
        EXPECT_EQ(window->size(), QSize(layout->at.width, layout->at.height)) << layout->name;
        // Where the layout says, moved only as far as the screen's work area needs.
        const QRect area = window->screen()->availableGeometry(), frame = window->frameGeometry();
        const Rect placed = window == &w.noAnswer ? Rect{layout->at.left, layout->at.top, 0, 0}
                            : PlaceInWorkArea({layout->at.left, layout->at.top, frame.width(), frame.height()},
                                              {area.left(), area.top(), area.width(), area.height()}).outer;
        EXPECT_EQ(window->pos(), QPoint(placed.left, placed.top)) << layout->name;
        for (const Control& c : layout->controls) {
            auto* widget = window->findChild<QWidget*>(QString::fromStdString(c.name));
            ASSERT_TRUE(widget) << c.name;
            const std::string parent = c.parent < 0 ? layout->name : layout->controls[static_cast<size_t>(c.parent)].name;
            EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), parent) << c.name;
            const QRect at = widget->geometry();
            EXPECT_EQ(at.topLeft(), QPoint(c.at.left, c.at.top)) << c.name;
            if (c.growth == Growth::None) {
                EXPECT_EQ(at.size(), QSize(c.at.width, c.at.height)) << c.name;
            }
            EXPECT_GE(at.width(), c.at.width) << c.name;
            EXPECT_GE(at.height(), c.at.height) << c.name;
            EXPECT_EQ(widget->isHidden(), !c.visible) << c.name;
            EXPECT_TRUE(c.enabled || !widget->isEnabled()) << c.name;  // the rules disable more
            if (c.kind == ControlKind::Label || c.kind == ControlKind::Button || c.kind == ControlKind::Group) {
                const QString caption = c.kind == ControlKind::Label    ? static_cast<QLabel*>(widget)->text()
                                        : c.kind == ControlKind::Button ? static_cast<QPushButton*>(widget)->text()
                                                                        : static_cast<QGroupBox*>(widget)->title();
                EXPECT_EQ(caption.toStdString(), c.caption) << c.name;
            }
            for (size_t i = 0; c.kind == ControlKind::Box && i < c.items.size(); ++i)
                EXPECT_EQ(w.Box(c.box)->itemText(static_cast<int>(i)).toStdString(), c.items[i]) << c.name;
        }
    }
}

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

TEST(Window, KeysTypedIntoABoxCompleteItAsTheRulesSay) {
    Sims sims;
    Window w;
    TypeInto(w.Box(box::Code), "a");
    EXPECT_EQ(w.Box(box::Code)->ItemIndex(), 1);
    EXPECT_EQ(w.Box(box::Code)->currentText(), "AMI");
    EXPECT_EQ(w.Box(box::Code)->lineEdit()->selectedText(), "MI");
    EXPECT_EQ(w.Rules().BoxItem(box::Code), 1);
    TypeInto(w.Box(box::Code), "hdx");  // "h" and "d" complete to HDB3, "x" then begins no item
    EXPECT_EQ(w.Box(box::Code)->ItemIndex(), -1);
    EXPECT_EQ(w.Box(box::Code)->currentText(), "HDx");
    EXPECT_EQ(w.Box(box::Code)->lineEdit()->cursorPosition(), 3);
    TypeInto(w.Kit(3), "дк");
    EXPECT_EQ(w.Kit(3)->currentText(), "ДКИ");
    EXPECT_EQ(w.Kit(3)->ItemIndex(), 3);
    // Characters that cp1251 lacks stay on screen as typed.
    TypeInto(w.Box(box::Loop), "é");
    EXPECT_EQ(w.Box(box::Loop)->currentText(), "é");
    EXPECT_EQ(w.Rules().BoxItem(box::Loop), -1);
}

// Every key that removes characters, pressed on a real keyboard, leaves the
// box with no item selected and the text as edited; nothing is completed.
TEST(Window, DeletingInAComboBoxSelectsNoItem) {
    Sims sims;
    Window w;
    struct Case {
        const char* what;
        EditableBox* box;
        QString typed;  // completes to an item, the completed part selected
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        QString text;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    const Case cases[] = {
        {"Backspace on a completion", w.Box(box::Code), "a", {{Qt::Key_Backspace, none}}, "A"},
        {"three Backspaces", w.Box(box::Code), "a",
         {{Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}}, ""},
        {"Backspace after a text that begins no item", w.Box(box::Code), "HDB3x", {{Qt::Key_Backspace, none}}, "HDB3"},
        {"Delete", w.Box(box::Code), "a", {{Qt::Key_Delete, none}}, "A"},
        {"Ctrl+Backspace", w.Box(box::Signal), "ин", {{Qt::Key_Backspace, ctrl}}, ""},
        {"cut", w.Box(box::Atten), "-4", {{Qt::Key_X, ctrl}}, "-4"},
        {"Backspace in a kit box", w.Kit(5), "ДК", {{Qt::Key_Backspace, none}}, "ДК"},
    };
    for (const Case& c : cases) {
        TypeInto(c.box, c.typed);
        for (auto [key, modifiers] : c.keys) PressKey(c.box, key, modifiers);
        EXPECT_EQ(c.box->ItemIndex(), -1) << c.what;
        EXPECT_EQ(c.box->currentText(), c.text) << c.what;
    }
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

TEST(Window, MemoLinesAreTheLinesItShows) {
    Sims sims;
    Window w;
    // What the table takes: the lines shown, but for the empty one after
    // the final line break.
    const auto records = [&] {
        w.Rules().WindowToTable();
        return w.Rules().Table()[ExtraParam].values.Items();
    };
    w->Memo()->setPlainText("83 71\n\nFF\n");
    EXPECT_EQ(w->MemoLines(), (std::vector<std::string>{"83 71", "", "FF", ""}));
    EXPECT_EQ(records(), (std::vector<std::string>{"83 71", "", "FF"}));
    w->Memo()->setPlainText("");
    EXPECT_TRUE(records().empty());
    QString longLine;
    for (int i = 0; i < 40; ++i) longLine += "A5 ";
    w->Memo()->setPlainText(longLine.trimmed());
    const std::vector<std::string> wrapped = w->MemoLines();
    EXPECT_GE(wrapped.size(), 2u);
    std::string joined;
    for (const std::string& line : wrapped) joined += line;
    EXPECT_EQ(QString::fromStdString(joined).simplified(), longLine.simplified());
    EXPECT_EQ(records(), wrapped);

    // Characters that cp1251 lacks reach the table as '?', never as 0x1A.
    w->Memo()->setPlainText("é1 €2 😀3 Ё4");
    w.Rules().WindowToTable();
    EXPECT_EQ(w.Rules().Table()[ExtraParam].values.Get(0), "?1 \x88" "2 ?3 \xA8" "4");
    EXPECT_EQ(Utf8FromCp1251(Cp1251FromUtf8("АЯёЁ№")), "АЯёЁ№");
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

// Every text of both windows fits its control at the layout's sizes, and no
// label runs into a neighbour: measured with the fonts the window draws with.
TEST(Window, EveryTextFitsItsControl) {
    Sims sims;
    Window w;
    EXPECT_EQ(QFontInfo(w->font()).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11);
    EXPECT_EQ(QFontInfo(w->Named("Label39")->font()).family(), "Liberation Sans");
    EXPECT_TRUE(QFontInfo(w->Named("Label39")->font()).bold());
    EXPECT_EQ(QFontInfo(w->Memo()->font()).family(), "Liberation Mono");

    int combos = 0, buttons = 0, labels = 0, groups = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{w.form.get(), &w.noAnswer}) {
        for (EditableBox* combo : window->findChildren<EditableBox*>()) {
            ++combos;
            for (int i = 0; i < combo->count(); ++i)
                EXPECT_LE(HiddenPixels(combo, i), 1) << combo->objectName().toStdString() << " "
                                                     << combo->itemText(i).toStdString();
        }
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            ++buttons;
            QStyleOptionButton option;
            option.initFrom(button);
            option.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
            const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_LE(button->fontMetrics().horizontalAdvance(FromUtf8(CaptionText(button->text().toStdString()))), inside.width())
                << button->objectName().toStdString();
        }
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isHidden()) continue;
            ++labels;
            const QRect text = LabelTextRect(label);
            EXPECT_TRUE(label->parentWidget()->rect().contains(text)) << label->objectName().toStdString();
            for (QWidget* neighbour : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (neighbour == label || neighbour->isHidden()) continue;
                EXPECT_FALSE(neighbour->geometry().intersects(text))
                    << label->objectName().toStdString() << " runs into " << neighbour->objectName().toStdString();
            }
        }
        for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
            ++groups;
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            EXPECT_TRUE(group->rect().contains(title)) << group->objectName().toStdString();
        }
    }
    EXPECT_EQ(combos, 6 + 32 + 2);  // the stream, the kits, the port and the version
    EXPECT_EQ(buttons, 6 + 4 + 1);
    EXPECT_EQ(labels, 6 + 32 + 1 + 1 + 1);  // and the status line
    EXPECT_EQ(groups, 3 + 4);
}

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


// A file given at start is loaded as "Прочитать из файла" loads it.
TEST(CommandLine, AFileGivenIsShownAtStart) {
    Sims sims;
    ParamTable site = StartParams();
    site[LoopbackParam].values.Put(0, Cp("Да"));
    site[ExtraParam].values.Add("01 00 02 03");
    const std::string file = Temp("site.cfg");
    SaveConfig(file, site);
    {
        Window w(file);
        EXPECT_TRUE(w.errors.empty());
        EXPECT_EQ(w.Box(box::Loop)->currentText(), "да");
        EXPECT_EQ(w->Memo()->toPlainText(), "01 00 02 03");
    }
    const CommandResult r = RunCommand("VMTR_EXIT_AFTER_FIRST_PAINT=1 " + WithoutDisplay("-platform offscreen " + file));
    EXPECT_EQ(r.status, 0) << r.out;
    ::unlink(file.c_str());
}

// ----------------------------------------------------------- device runs

TEST(Transfer, ProgramsAndReadsTheDeviceOnTheTimer) {
    Sims sims;
    Window w;
    w.Button("B_IKVK")->click();
    w->Memo()->setPlainText("01 10 02 03 04");
    w.Button("B_Prog")->click();
    EXPECT_TRUE(w->TickTimer()->isActive());
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Runs().Idle(); }, 30000));  // programmed and read back
    EXPECT_FALSE(w->TickTimer()->isActive());  // idle again: the timer sleeps
    EXPECT_EQ(w->ProgressGauge()->Progress(), 512);
    ASSERT_TRUE(WaitFor([&] { return sims.com1.Packets() == 64; }));
    EXPECT_EQ(sims.com1.GetMemory(), w.Rules().Image().bytes);

    // The device holds another setup; reading shows it.
    ParamTable other = StartParams();
    other[LoopbackParam].values.Put(0, Cp("Да"));
    DeviceImage device;
    ParamsToImage(other, device);
    sims.com1.SetMemory(device.bytes);
    w.Button("B_Uncode")->click();
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Runs().Idle(); }, 15000));
    EXPECT_FALSE(w.noAnswer.isVisible());
    EXPECT_EQ(sims.com1.Requests(), 64 + 64);  // the programming's reading back, then this one
    EXPECT_EQ(w.Box(box::Loop)->currentText(), "да");
    EXPECT_EQ(w.Kit(1)->currentText(), "нет");
    EXPECT_EQ(w->ProgressGauge()->Progress(), 512);
    EXPECT_TRUE(w.errors.empty());
}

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

// Closing the window while programming is under way asks first; No keeps
// the window and the run, Yes closes it.
TEST(Transfer, ClosingWhileProgrammingAsksFirst) {
    Sims sims;
    Window w;
    std::vector<QString> asked;
    bool answer = false;
    const auto saved = QuestionBox;
    const std::unique_ptr<void, std::function<void(void*)>> restore(&asked, [&](void*) { QuestionBox = saved; });
    QuestionBox = [&](const QString&, const QString& text) {
        asked.push_back(text);
        return answer;
    };
    w.Button("B_Prog")->click();
    ASSERT_TRUE(WaitFor([&] { return sims.com1.Packets() >= 2; }));
    EXPECT_FALSE(w->close());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("Идёт программирование ВМТ-Р: отправлено ")) << asked[0].toStdString();
    EXPECT_TRUE(w->isVisible());
    const int packets = sims.com1.Packets();
    ASSERT_TRUE(WaitFor([&] { return sims.com1.Packets() > packets; }));  // the run goes on
    answer = true;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(w->isVisible());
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

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    SetUpApplication(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
