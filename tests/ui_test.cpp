// The configurator window, driven offscreen as an operator would use it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QStyleOption>
#include <QTest>
#include <filesystem>
#include <thread>

#include "cfgfile/config.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "serial/protocol.h"
#include "sim/simulator.h"
#include "test_files.h"
#include "test_text.h"
#include "qt/application.h"
#include "qt/text.h"
#include "qt/forms.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 3000) { return QTest::qWaitFor(done, ms); }

// The window on a fresh start, with the error boxes it shows collected.
struct Window {
    std::vector<std::pair<QString, QString>> errors;
    TForm2 form2;
    std::unique_ptr<TForm1> form;

    Window() {
        ErrorBox = [this](const QString& caption, const QString& text) { errors.emplace_back(caption, text); };
        form = std::make_unique<TForm1>(form2);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();  // so that it holds the keyboard focus
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    ~Window() { form.reset(); }
    TForm1* operator->() { return form.get(); }
    QStringList ErrorTexts() const {
        QStringList texts;
        for (const auto& e : errors) texts << e.second;
        return texts;
    }
    // Drives the runs tick by tick instead of with the timer.
    void ManualTicks() { form->Timer1->stop(); }
    void Tick() { Guarded([&] { form->Timer1_Timer(); }); }  // as the timer runs it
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
void TypeInto(TComboBox* combo, const QString& keys, bool selectAll = true) {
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
    if (w && qobject_cast<TComboBox*>(w->parentWidget())) return w->parentWidget();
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
    EXPECT_EQ(w->size(), QSize(632, 406));
    EXPECT_EQ(w->GB_Analog->geometry(), QRect(232, 8, 393, 297));
    EXPECT_EQ(w->KitBoxes[0x1D]->objectName(), "CB_1d");
    EXPECT_EQ(w->KitBoxes[0x1E]->objectName(), "CB_1E");
    EXPECT_EQ(w->KitBoxes[0x1D]->parentWidget()->pos() + w->KitBoxes[0x1D]->pos(), QPoint(296 + 32, 16 + 16 + 24 * 5));
    EXPECT_EQ(w->CB_Sync->currentText(), "ведомый");
    for (TComboBox* c : {w->CB_Code, w->CB_Signal, w->CB_Quartz, w->CB_Atten, w->CB_Loop, w->CB_Connect})
        EXPECT_EQ(c->ItemIndex(), 0) << c->objectName().toStdString();
    for (TComboBox* kit : w->KitBoxes) EXPECT_EQ(kit->currentText(), "нет");
    EXPECT_FALSE(w->KitBoxes[0]->isEnabled());
    EXPECT_FALSE(w->KitBoxes[16]->isEnabled());
    EXPECT_TRUE(w->KitBoxes[1]->isEnabled());
    EXPECT_TRUE(w->M_Extra->toPlainText().isEmpty());
    EXPECT_FALSE(w->CB_Version->isVisible());
    EXPECT_FALSE(w->E_Version->isVisible());
    EXPECT_FALSE(w->E_Version->isEnabled());
    EXPECT_EQ(w->G_Prog->Progress(), 0);
    EXPECT_EQ(w->G_Prog->MaxValue(), 512);
    EXPECT_FALSE(w.form2.isVisible());
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 110);
    EXPECT_EQ(w->Timer1->timerType(), Qt::PreciseTimer);
    ASSERT_TRUE(w->Port);
    EXPECT_EQ(w->Port->Name(), "COM1");
    EXPECT_EQ(FileName, "");
    EXPECT_EQ(Transfer.ProgPos, -1);
    EXPECT_EQ(Transfer.ReadPos, -1);
    // Keyboard order through the stream settings, then the kits.
    w->activateWindow();
    EXPECT_EQ(AfterTab(w->CB_Code), w->CB_Signal);
    EXPECT_EQ(AfterTab(w->CB_Atten), w->CB_Sync);
    EXPECT_EQ(AfterTab(w->CB_Loop), w->KitBoxes[1]);  // channel 0 is disabled
    EXPECT_EQ(AfterTab(w->KitBoxes[15]), w->KitBoxes[17]);
    EXPECT_EQ(AfterTab(w->KitBoxes[31]), w->B_IK);
    EXPECT_EQ(AfterTab(w->B_Nop), w->M_Extra);
    // Tab leaves the memo instead of typing into it.
    w->M_Extra->setPlainText("01 02");
    EXPECT_EQ(AfterTab(w->M_Extra), w->B_Save);
    EXPECT_EQ(AfterTab(w->B_Save, Qt::ShiftModifier), w->M_Extra);
    EXPECT_EQ(AfterTab(w->M_Extra, Qt::ShiftModifier), w->B_Nop);
    EXPECT_EQ(w->M_Extra->toPlainText(), "01 02");
    EXPECT_EQ(AfterTab(w->B_Save), w->B_Load);
    EXPECT_EQ(AfterTab(w->B_Uncode), w->CB_Connect);
}

TEST(Window, StartsWithoutAPortWhenCOM1CannotBeOpened) {
    MapPort(1, "/nonexistent/tty");
    Window w;
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first, ApplicationTitle());
    EXPECT_EQ(w.errors[0].second, "Error opening port COM1: /nonexistent/tty does not exist.");
    EXPECT_FALSE(w->Port);
    EXPECT_TRUE(w->isVisible());

    // No port: a programming run ends with one error, a reading run with
    // the error window; nothing repeats at later ticks.
    w.ManualTicks();
    w->B_Prog->click();
    w->B_Uncode->click();
    w.Tick();
    w.Tick();
    w.Tick();
    EXPECT_EQ(w.ErrorTexts(),
              QStringList({"Error opening port COM1: /nonexistent/tty does not exist.", "No port is open."}));
    EXPECT_TRUE(w.form2.isVisible());
    EXPECT_EQ(Transfer.ProgPos, -1);
    EXPECT_EQ(Transfer.ReadPos, -1);
}

TEST(Window, PortErrorsShowDevicePathsAsTheSystemSpellsThem) {
    MapPort(1, "/nonexistent/порт");  // a UTF-8 path, as Linux names files
    Window w;
    EXPECT_EQ(w.ErrorTexts(), QStringList({"Error opening port COM1: /nonexistent/порт does not exist."}));
    // Every message the program raises is UTF-8.
    EXPECT_EQ(ErrorMessage(std::runtime_error("Значение")), "Значение");
}

TEST(Window, ErrorBoxTextGetsAFullStopAfterLettersOnly) {
    EXPECT_EQ(ErrorBoxText("Error opening port COM2"), "Error opening port COM2.");
    EXPECT_EQ(ErrorBoxText("List index out of bounds (3)"), "List index out of bounds (3)");
    EXPECT_EQ(ErrorBoxText("I/O error 5"), "I/O error 5.");
    EXPECT_EQ(ErrorBoxText("done."), "done.");
    EXPECT_EQ(ErrorBoxText("a,"), "a,");
    EXPECT_EQ(ApplicationTitle(), "ui_tests");
}

TEST(Window, ComboBoxesCompleteAndLoseTheirSelectionAsTyped) {
    Sims sims;
    Window w;
    TypeInto(w->CB_Code, "a");
    EXPECT_EQ(w->CB_Code->ItemIndex(), 1);
    EXPECT_EQ(w->CB_Code->currentText(), "AMI");
    EXPECT_EQ(w->CB_Code->lineEdit()->selectedText(), "MI");
    TypeInto(w->CB_Code, "hdx");  // "h" and "d" complete to HDB3, "x" then begins no item
    EXPECT_EQ(w->CB_Code->ItemIndex(), -1);
    EXPECT_EQ(w->CB_Code->currentText(), "HDx");
    TypeInto(w->CB_Atten, "-4");
    EXPECT_EQ(w->CB_Atten->currentText(), "-43 дБ");
    PressKey(w->CB_Atten, Qt::Key_Backspace);  // removes the completed part
    EXPECT_EQ(w->CB_Atten->ItemIndex(), -1);
    EXPECT_EQ(w->CB_Atten->currentText(), "-4");
    TypeInto(w->KitBoxes[3], "дк");
    EXPECT_EQ(w->KitBoxes[3]->currentText(), "ДКИ");
    EXPECT_EQ(w->KitBoxes[3]->ItemIndex(), 3);

    // A text that begins no item: the save fails with the list-index error
    // before anything is written, and the table keeps the earlier rows only.
    ::unlink(Temp("nosave.cfg").c_str());
    w->RunFileDialog = [](QFileDialog&) { return QString::fromStdString(Temp("nosave.cfg")); };
    w->B_Save->click();
    EXPECT_EQ(w.ErrorTexts(), QStringList({"List index out of bounds (-1)"}));
    EXPECT_FALSE(fs::exists(Temp("nosave.cfg")));
    EXPECT_EQ(Params[P_Code].Values.Get(0), "HDB3");
    // A preset fails the same way and changes no kit.
    w->B_DKI->click();
    EXPECT_EQ(w.errors.size(), 2u);
    EXPECT_EQ(w->KitBoxes[5]->currentText(), "нет");
}

// Every key that removes characters, pressed on a real keyboard, leaves the
// box with no item selected and the text as edited; nothing is completed.
TEST(Window, DeletingInAComboBoxSelectsNoItem) {
    Sims sims;
    Window w;
    struct Case {
        const char* what;
        TComboBox* box;
        QString typed;  // completes to an item, the completed part selected
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        QString text;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    const Case cases[] = {
        {"Backspace on a completion", w->CB_Code, "a", {{Qt::Key_Backspace, none}}, "A"},
        {"three Backspaces", w->CB_Code, "a",
         {{Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}}, ""},
        {"Backspace after a text that begins no item", w->CB_Code, "HDB3x", {{Qt::Key_Backspace, none}}, "HDB3"},
        {"Delete", w->CB_Code, "a", {{Qt::Key_Delete, none}}, "A"},
        {"Ctrl+Backspace", w->CB_Signal, "ин", {{Qt::Key_Backspace, ctrl}}, ""},
        {"cut", w->CB_Atten, "-4", {{Qt::Key_X, ctrl}}, "-4"},
        {"Backspace in a kit box", w->KitBoxes[5], "ДК", {{Qt::Key_Backspace, none}}, "ДК"},
    };
    for (const Case& c : cases) {
        TypeInto(c.box, c.typed);
        for (auto [key, modifiers] : c.keys) PressKey(c.box, key, modifiers);
        EXPECT_EQ(c.box->ItemIndex(), -1) << c.what;
        EXPECT_EQ(c.box->currentText(), c.text) << c.what;
    }
}

TEST(Window, PortChoiceReopensThePort) {
    Sims sims;
    DeviceSimulator com2;
    MapPort(2, com2.Path());
    Window w;
    int reopened = 0;
    QObject::connect(w->CB_Connect, &TComboBox::Change, [&] { ++reopened; });

    TypeInto(w->CB_Connect, "COM");  // completes to COM1, already chosen
    EXPECT_EQ(reopened, 0);
    TypeInto(w->CB_Connect, "2", false);
    EXPECT_EQ(reopened, 1);
    ASSERT_TRUE(w->Port);
    EXPECT_EQ(w->Port->Name(), "COM2");
    PressKey(w->CB_Connect, Qt::Key_Backspace);  // "COM": no item, the second port again
    EXPECT_EQ(reopened, 2);
    EXPECT_EQ(w->CB_Connect->ItemIndex(), -1);
    EXPECT_EQ(w->CB_Connect->currentText(), "COM");
    EXPECT_EQ(w->Port->Name(), "COM2");
    PressKey(w->CB_Connect, Qt::Key_Down);  // to COM1 by keyboard
    EXPECT_EQ(w->CB_Connect->currentText(), "COM1");
    EXPECT_EQ(w->Port->Name(), "COM1");
    EXPECT_EQ(reopened, 3);
    // Picking the chosen item again from the list changes nothing: the port
    // stays open, and a reading run would keep its answer.
    const TComPort* open = w->Port.get();
    w->CB_Connect->showPopup();
    QAbstractItemView* list = w->CB_Connect->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(reopened, 3);
    EXPECT_EQ(w->Port.get(), open);
    TypeInto(w->CB_Connect, "x");  // begins no item: the second port, once per edit
    TypeInto(w->CB_Connect, "y", false);
    EXPECT_EQ(reopened, 5);
    EXPECT_EQ(w->CB_Connect->ItemIndex(), -1);
    EXPECT_EQ(w->Port->Name(), "COM2");
    EXPECT_TRUE(w.errors.empty());

    MapPort(2, "/nonexistent/tty");
    TypeInto(w->CB_Connect, "z");
    EXPECT_EQ(w.ErrorTexts(), QStringList({"Error opening port COM2: /nonexistent/tty does not exist."}));
    EXPECT_FALSE(w->Port);
}

TEST(Window, PresetsSetAllKitsAndKeepTheOtherSettings) {
    Sims sims;
    Window w;
    struct Case {
        QPushButton* TForm1::*button;
        QString low, high;
        QString first;  // channels 0 and 16
    };
    const Case cases[] = {
        {&TForm1::B_IK, "ИК", "ИК", "нет"},   {&TForm1::B_VK, "ВК", "ВК", "нет"},
        {&TForm1::B_IKVK, "ИК", "ВК", "нет"}, {&TForm1::B_VKIK, "ВК", "ИК", "нет"},
        {&TForm1::B_DKI, "ДКИ", "ДКИ", "нет"},
    };
    w->CB_Sync->SetItemIndex(1);  // changed, not saved
    for (const Case& c : cases) {
        (w.form.get()->*c.button)->click();
        for (int ch = 0; ch < 32; ++ch) {
            const QString expected = ch == 0 || ch == 16 ? c.first : ch < 16 ? c.low : c.high;
            ASSERT_EQ(w->KitBoxes[static_cast<size_t>(ch)]->currentText(), expected) << ch;
        }
        EXPECT_EQ(w->CB_Sync->currentText(), "ведущий");
    }
    w->KitBoxes[0]->SetItemIndex(2);
    w->B_Nop->click();
    for (TComboBox* kit : w->KitBoxes) EXPECT_EQ(kit->currentText(), "нет");
    EXPECT_EQ(Params[P_Kits].Values.Items(), std::vector<std::string>(32, Cp("Нет")));
    EXPECT_EQ(Params[P_Sync].Values.Get(0), Cp("видущий"));
    EXPECT_TRUE(w.errors.empty());
}

TEST(Window, TransfersBetweenWindowAndTable) {
    Sims sims;
    Window w;
    w->CB_Signal->SetItemIndex(1);
    w->FormToParams();
    EXPECT_EQ(Params[P_Sync].Values.Get(0), Cp("ведомый"));  // the table's own choice text
    EXPECT_EQ(Params[P_Signal].Values.Get(0), Cp("Инверсная"));

    Params[P_Code].Values.Put(0, "ami");
    Params[P_Quartz].Values.Put(0, "HDB-3");
    Params[P_Extra].Values = {"83 71", "", "FF"};
    w->ParamsToForm();
    EXPECT_EQ(w->CB_Code->currentText(), "AMI");
    EXPECT_EQ(w->CB_Quartz->ItemIndex(), -1);
    EXPECT_EQ(w->CB_Quartz->currentText(), "");
    EXPECT_EQ(w->MemoLines(), QStringList({"83 71", "", "FF"}));

    // Lines as the memo shows them.
    w->M_Extra->setPlainText("83 71\n\nFF\n");
    EXPECT_EQ(w->MemoLines(), QStringList({"83 71", "", "FF"}));
    w->M_Extra->setPlainText("");
    EXPECT_TRUE(w->MemoLines().isEmpty());
    QString longLine;
    for (int i = 0; i < 40; ++i) longLine += "A5 ";
    w->M_Extra->setPlainText(longLine.trimmed());
    const QStringList wrapped = w->MemoLines();
    EXPECT_GE(wrapped.size(), 2);
    EXPECT_EQ(wrapped.join("").simplified(), longLine.simplified());
    w->CB_Quartz->SetItemIndex(0);
    w->FormToParams();
    EXPECT_EQ(Params[P_Extra].Values.Count(), wrapped.size());

    // Characters that cp1251 lacks reach the table as '?', never as 0x1A.
    w->M_Extra->setPlainText("é1 €2 😀3 Ё4");
    w->FormToParams();
    EXPECT_EQ(Params[P_Extra].Values.Get(0), "?1 \x88" "2 ?3 \xA8" "4");
    EXPECT_EQ(FromCp1251(ToCp1251("АЯёЁ№")), "АЯёЁ№");

    // The hidden version choice can disable the synchronisation choice.
    w->CB_Version->SetItemIndex(1);
    w->CB_Version_Change();
    EXPECT_FALSE(w->CB_Sync->isEnabled());
    w->CB_Version->SetItemIndex(0);
    w->CB_Version_Change();
    EXPECT_TRUE(w->CB_Sync->isEnabled());
}

TEST(Window, SavesAndLoadsThroughTheFileCommands) {
    Sims sims;
    Window w;
    const std::string base = Temp("saved");
    ::unlink((base + ".cfg").c_str());
    int dialogs = 0;
    w->RunFileDialog = [&](QFileDialog& dialog) -> std::optional<QString> {
        ++dialogs;
        EXPECT_EQ(dialog.nameFilters(), QStringList({"конфигурация (*.cfg)", "все файлы (*)"}));
        EXPECT_EQ(dialog.defaultSuffix(), "cfg");
        return QString::fromStdString(base);  // typed without an extension
    };
    w->B_Save->click();
    EXPECT_EQ(FileName, base + ".cfg");
    EXPECT_EQ(Contents(base + ".cfg"), ConfigText(StartParams()));
    EXPECT_EQ(Contents(base + ".cfg").size(), 452u);

    w->CB_Loop->SetItemIndex(1);
    w->KitBoxes[7]->SetItemIndex(2);
    w->M_Extra->setPlainText("01 00 02 03");
    w->B_Save->click();
    w->B_Nop->click();
    w->CB_Loop->SetItemIndex(0);
    w->M_Extra->clear();
    w->B_Load->click();
    EXPECT_EQ(w->CB_Loop->currentText(), "да");
    EXPECT_EQ(w->KitBoxes[7]->currentText(), "ВК");
    EXPECT_EQ(w->M_Extra->toPlainText(), "01 00 02 03");
    EXPECT_EQ(dialogs, 3);

    // A cancelled dialog changes nothing.
    w->RunFileDialog = [](QFileDialog&) { return std::nullopt; };
    w->KitBoxes[7]->SetItemIndex(1);
    w->B_Load->click();
    w->B_Save->click();
    EXPECT_EQ(FileName, base + ".cfg");
    EXPECT_EQ(w->KitBoxes[7]->currentText(), "ИК");
    EXPECT_EQ(Params[P_Kits].Values.Get(7), Cp("ВК"));

    // A missing file: the error box, and nothing changes.
    w->RunFileDialog = [](QFileDialog&) { return QString::fromStdString(Temp("missing.cfg")); };
    w->B_Load->click();
    EXPECT_EQ(w.ErrorTexts(), QStringList({"File not found."}));
    EXPECT_EQ(w->KitBoxes[7]->currentText(), "ИК");
    ::unlink((base + ".cfg").c_str());
}

// ------------------------------------------------ texts, fonts, languages

namespace {

int CursorX(const QLineEdit* edit) { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); }

// How far a combo box's edit line shows `text` short of its full width, with
// the cursor after it as completion and selection leave it (0: all shown).
int HiddenPixels(TComboBox* combo, int item) {
    combo->SetItemIndex(item);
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
    EXPECT_EQ(QFontInfo(w->Label39->font()).family(), "Liberation Sans");
    EXPECT_TRUE(QFontInfo(w->Label39->font()).bold());
    EXPECT_EQ(QFontInfo(w->M_Extra->font()).family(), "Liberation Mono");

    int combos = 0, buttons = 0, labels = 0, groups = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{w.form.get(), &w.form2}) {
        for (TComboBox* combo : window->findChildren<TComboBox*>()) {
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
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), inside.width())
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
    EXPECT_EQ(labels, 6 + 32 + 1 + 1);
    EXPECT_EQ(groups, 3 + 4);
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
        seen.push_back({dialog.windowTitle(), dialog.findChild<QLabel*>("lookInLabel")->text(),
                        buttons->buttons().first()->text(), buttons->button(QDialogButtonBox::Cancel)->text()});
        return std::nullopt;
    };
    w->B_Load->click();
    w->B_Save->click();
    w->B_Load->click();
    EXPECT_EQ(w->findChildren<QFileDialog*>().size(), 2);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "Открыть");
    EXPECT_EQ(seen[0].lookIn, "Перейти к:");
    EXPECT_EQ(seen[0].accept, "&Открыть");
    EXPECT_EQ(seen[0].cancel, "Отмена");
    EXPECT_EQ(seen[1].title, "Сохранить как");
    EXPECT_EQ(seen[1].accept, "&Сохранить");

    const auto box = MakeErrorBox(ApplicationTitle(), "Error opening port COM1.");
    EXPECT_EQ(box->windowTitle(), "ui_tests");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "Error opening port COM1.");
    ASSERT_TRUE(box->button(QMessageBox::Ok));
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
    EXPECT_NE(help.out.find("Usage: vmtr-config [options]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--simulator"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("platform"), std::string::npos) << help.out;  // Qt's own, not listed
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
        {"--bogus", 2, "vmtr-config: Unknown option 'bogus'."},
        {"saved.cfg", 2, "vmtr-config: unexpected argument 'saved.cfg'"},
        {"-platform", 2, "vmtr-config: Missing value after '-platform'."},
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
    EXPECT_NE(r.out.find("vmtr-config: COM1 is a simulated device on /dev/pts/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first-paint-ns "), std::string::npos) << r.out;
}

TEST(CommandLine, AFailureBeforeTheWindowIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own under the tight limit";
#endif
    // Too few descriptors for the simulated device: an error message and
    // status 1, not an abort.
    // The shell redirects first: under the limit it could not save a descriptor.
    const CommandResult r = RunShell("exec 2>&1; ulimit -n 5; exec " + WithoutDisplay("--simulator -platform offscreen"));
    EXPECT_EQ(r.status, 1) << r.out;
    // Which descriptor runs out first depends on what the test inherited.
    EXPECT_TRUE(r.out.starts_with("vmtr-config: ") && r.out.ends_with(": Too many open files\n")) << r.out;
}

// ----------------------------------------------------------- device runs

TEST(Transfer, ProgramsAndReadsTheDeviceOnTheTimer) {
    Sims sims;
    Window w;
    w->B_IKVK->click();
    w->CB_Code->SetItemIndex(1);
    w->M_Extra->setPlainText("01 10 02 03 04");
    w->B_Prog->click();
    w->CB_Atten->SetItemIndex(1);  // after the click, before the first tick: programmed too
    ASSERT_TRUE(WaitFor([] { return Transfer.ProgPos == -1; }, 15000));
    EXPECT_EQ(w->G_Prog->Progress(), 512);
    ASSERT_TRUE(WaitFor([&] { return sims.com1.Packets() == 64; }));
    T_Data expected;
    ParamsToImage(Params, expected);
    EXPECT_EQ(expected.Buf[1] & 0x04, 0);  // the late change is in it
    EXPECT_EQ(sims.com1.GetMemory(), expected.Buf);

    // The device holds another setup; reading shows it.
    ParamTable other = StartParams();
    other[P_Loop].Values.Put(0, Cp("Да"));
    for (int ch = 0; ch < 32; ++ch) other[P_Kits].Values.Put(ch, other[P_Kits].Choices.Get(3));
    other[P_Extra].Values.Add("05 00 06 07 ");
    T_Data device;
    ParamsToImage(other, device);
    sims.com1.SetMemory(device.Buf);
    w->B_Uncode->click();
    ASSERT_TRUE(WaitFor([] { return Transfer.ReadPos == -1; }, 15000));
    EXPECT_FALSE(w.form2.isVisible());
    EXPECT_EQ(sims.com1.Requests(), 64);
    EXPECT_EQ(w->CB_Loop->currentText(), "да");
    EXPECT_EQ(w->KitBoxes[0]->currentText(), "ДКИ");
    EXPECT_EQ(w->CB_Code->currentText(), "HDB3");
    EXPECT_EQ(w->M_Extra->toPlainText(), "05 00 06 07 ");
    EXPECT_EQ(w->G_Prog->Progress(), 512);
    EXPECT_EQ(Image.Buf, device.Buf);
    EXPECT_TRUE(w.errors.empty());
}

TEST(Transfer, SendsExactlyTheEncodedPacketsInOrder) {
    Pty line;
    MapPort(1, line.SlavePath());
    Window w;
    w.ManualTicks();
    w->B_VK->click();
    w->B_Prog->click();
    w->B_Uncode->click();  // both armed: each tick sends the packet first
    T_Data image;
    for (int tick = 0; tick < 64; ++tick) {
        w.Tick();
        if (tick == 0) ParamsToImage(Params, image);  // the window's state at the first tick
        const auto packet = ProgramPacket(image.Buf, tick * 8);
        const auto request = ReadRequest(tick * 8);
        std::vector<uint8_t> want(packet.begin(), packet.end());
        want.insert(want.end(), request.begin(), request.end());
        ASSERT_EQ(line.Receive(16), want) << tick;
        // The reading step runs second and shows the answers it took.
        EXPECT_EQ(w->G_Prog->Progress(), tick == 0 ? 8 : tick * 8);
        // Answer the request with other bytes: they must not reach the
        // bytes the programming run has yet to send.
        line.Send(std::vector<uint8_t>(8, 0x00));
        ASSERT_TRUE(WaitFor([] { return Transfer.Answered; })) << tick;
    }
    EXPECT_EQ(Transfer.ProgPos, -1);
    EXPECT_EQ(Transfer.ReadPos, 504);  // the last answer is taken at the next tick ...
    w.Tick();
    EXPECT_NE(Transfer.ReadPos, -1);
    w.Tick();
    EXPECT_EQ(Transfer.ReadPos, -1);  // ... and counts after a quiet one; no more is asked
    EXPECT_TRUE(line.Receive(1, 100).empty());
    EXPECT_TRUE(w.errors.empty());
}

TEST(Transfer, ASilentDeviceShowsTheErrorWindowAfterOneTick) {
    DeviceSimulator silent({.silent = true});
    MapPort(1, silent.Path());
    Window w;
    w.ManualTicks();
    w->B_Uncode->click();
    w.Tick();
    QTest::qWait(150);
    EXPECT_FALSE(w.form2.isVisible());
    w.Tick();
    EXPECT_TRUE(w.form2.isVisible());
    EXPECT_EQ(Transfer.ReadPos, -1);
    w.Tick();
    EXPECT_EQ(silent.Requests(), 1);  // no further request
    w.form2.B_OK->click();
    EXPECT_FALSE(w.form2.isVisible());
    w->B_Uncode->click();
    w.Tick();
    w.Tick();
    EXPECT_TRUE(w.form2.isVisible());  // and again for the next failed run
}

TEST(Transfer, AnAnswerInPiecesCompletes) {
    DeviceSimulator sim({.pieces = 3, .pieceGapMs = 20});
    MapPort(1, sim.Path());
    DeviceSimulator::Memory memory;
    for (int i = 0; i < 512; ++i) memory[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    sim.SetMemory(memory);
    Window w;
    w.ManualTicks();
    w->B_Uncode->click();
    w.Tick();
    ASSERT_TRUE(WaitFor([] { return Transfer.Answered; }));
    w.Tick();
    EXPECT_EQ(Transfer.ReadPos, 8);
    EXPECT_EQ(std::vector<uint8_t>(Transfer.ReadImage.Buf.begin(), Transfer.ReadImage.Buf.begin() + 8),
              std::vector<uint8_t>(memory.begin(), memory.begin() + 8));
}

TEST(Transfer, BytesNobodyAskedForAreNeverStored) {
    Pty line;
    MapPort(1, line.SlavePath());
    Window w;
    w.ManualTicks();
    const auto imageBefore = Transfer.ReadImage.Buf;
    line.Send({1, 2, 3, 4, 5, 6, 7, 8});  // no run
    QTest::qWait(100);
    w->B_Uncode->click();
    line.Send({9, 9, 9});  // armed, but nothing asked yet
    QTest::qWait(100);
    w.Tick();
    line.Receive(4);
    line.Send({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9});  // one byte too many
    QTest::qWait(100);
    EXPECT_EQ(Transfer.ReadPos, 0);
    EXPECT_FALSE(Transfer.Answered);
    w.Tick();
    EXPECT_TRUE(w.form2.isVisible());
    line.Send({0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8});  // too late
    QTest::qWait(100);
    EXPECT_EQ(Transfer.ReadPos, -1);
    EXPECT_EQ(Transfer.ReadImage.Buf, imageBefore);
    EXPECT_EQ(Image.Buf, T_Data{}.Buf);
}

TEST(Transfer, ALateTickIsNotMadeUpByAShorterGap) {
    Window w;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    QObject::connect(w->Timer1, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    // The main thread is busy for 60 ms now and then: the tick due then comes late.
    for (int at : {250, 600, 950})
        QTimer::singleShot(at, [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
    QTest::qWait(1300);
    ASSERT_GE(ticks.size(), 8u);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::microseconds(109500)) << "tick " << i;
}

TEST(Transfer, APortChangedMidRunCarriesTheRest) {
    Sims sims;
    DeviceSimulator com2;
    MapPort(2, com2.Path());
    Window w;
    w.ManualTicks();
    w->B_Prog->click();
    for (int tick = 0; tick < 20; ++tick) w.Tick();
    w->CB_Connect->SetItemIndex(1);
    w->CB_Connect_Change();
    for (int tick = 20; tick < 64; ++tick) w.Tick();
    ASSERT_TRUE(WaitFor([&] { return sims.com1.Packets() + com2.Packets() == 64; }));
    EXPECT_EQ(sims.com1.Packets(), 20);
    const auto memory = com2.GetMemory();
    EXPECT_TRUE(std::equal(memory.begin() + 160, memory.end(), Image.Buf.begin() + 160));

    // A reading run goes on over the new port too.
    com2.SetMemory(Image.Buf);
    w->B_Uncode->click();
    for (int tick = 0; tick < 66 && Transfer.ReadPos >= 0; ++tick) {
        w.Tick();
        WaitFor([] { return Transfer.Answered; }, 500);
        if (tick == 10) {  // between an answer and the next request
            w->CB_Connect->SetItemIndex(0);
            w->CB_Connect_Change();
            sims.com1.SetMemory(Image.Buf);
        }
    }
    EXPECT_EQ(com2.Requests(), 11);
    EXPECT_EQ(sims.com1.Requests(), 53);
    EXPECT_EQ(Transfer.ReadPos, -1);
    EXPECT_FALSE(w.form2.isVisible());
    EXPECT_TRUE(w.errors.empty());
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    SetUpApplication(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
