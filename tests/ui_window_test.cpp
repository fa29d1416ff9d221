// The Qt window's side of what it tells the operator and how it keeps their
// work, driven offscreen: the status line and the title, the questions'
// buttons, a file dropped onto the window, the port choice's width and its
// opening off the main thread, the access keys, scrolling and the boxes'
// places. The rules themselves are tested in app_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <thread>

#include "cfgfile/config.h"
#include "pty_helpers.h"
#include "qt/forms.h"
#include "qt/text.h"
#include "sim/simulator.h"
#include "silent_server.h"
#include "test_files.h"
#include "test_text.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace vmtr;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

// The window on a fresh start, COM1 on a simulated device, the boxes it
// would show collected.
struct Window {
    DeviceSimulator com1;
    std::vector<QString> errors;
    std::vector<QString> questions;
    ConfiguratorView::Answer answer = ConfiguratorView::Answer::No;
    NoAnswerWindow noAnswer;
    std::unique_ptr<MainWindow> form;

    explicit Window(SimBehaviour behaviour = {}) : com1(behaviour) {
        MapPort(1, com1.Path());
        MapPort(2, "/nonexistent/com2");
        ErrorBox = [this](const QString&, const QString& text) { errors.push_back(text); };
        SaveQuestionBox = [this](const QString&, const QString& text) {
            questions.push_back(text);
            return answer;
        };
        form = std::make_unique<MainWindow>(noAnswer);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        EXPECT_TRUE(WaitFor([&] { return form->Rules().OpenPort() != nullptr; }));
    }
    MainWindow* operator->() { return form.get(); }
    Configurator& Rules() { return form->Rules(); }
    QPushButton* Button(const char* name) { return form->Named<QPushButton>(name); }
};

QWidget* FocusedControl() {
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<EditableBox*>(w->parentWidget())) return w->parentWidget();
    return w;
}

void TypeInto(EditableBox* combo, const QString& keys) {
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, keys);
}

}  // namespace

// The status line under the gauge says what the last run came to; the
// title names the file held and marks changes.
TEST(WindowTells, TheLastRunsOutcomeAndTheFileHeld) {
    Window w;
    EXPECT_EQ(w->StatusLine()->text(), "Подключено: COM1");
    EXPECT_EQ(w->StatusLine()->geometry(), QRect(8, 404, 617, 16));
    EXPECT_EQ(w->windowTitle(), "Конфигуратор ВМТ-Р версия 2.0");
    w.Button("B_VK")->click();
    EXPECT_EQ(w->windowTitle(), "*Конфигуратор ВМТ-Р версия 2.0");
    w->Memo()->setPlainText("01 02");  // typed into the memo: a change too
    w.Button("B_Nop")->click();
    EXPECT_EQ(w->windowTitle(), "*Конфигуратор ВМТ-Р версия 2.0");
    w->Memo()->clear();
    EXPECT_EQ(w->windowTitle(), "Конфигуратор ВМТ-Р версия 2.0");
    w.Button("B_IK")->click();
    w.Button("B_Prog")->click();
    EXPECT_TRUE(w->StatusLine()->text().startsWith("Программирование ВМТ-Р…"));
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Verifying(); }, 15000));
    EXPECT_EQ(w->ProgressGauge()->Progress(), 0);  // the reading back, from its start
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Runs().Idle(); }, 15000));
    EXPECT_TRUE(w->StatusLine()->text().startsWith("Записано и проверено — ")) << w->StatusLine()->text().toStdString();
    EXPECT_TRUE(w->StatusLine()->text().endsWith(", COM1"));
    EXPECT_EQ(w->windowTitle(), "Конфигуратор ВМТ-Р версия 2.0");  // the window holds the device's setup
    EXPECT_TRUE(w.errors.empty());
}

// The three-answer question and the yes-no one read Да, Нет, Отмена
// whatever language Qt speaks, and open over their own window, as the error
// box does.
TEST(WindowTells, ItsQuestionsInRussianOverItsOwnWindow) {
    Window w;
    const auto box = MakeQuestionBox("vmtr-config", "Сохранить изменения?", true);
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "&Да");
    EXPECT_EQ(box->button(QMessageBox::No)->text(), "&Нет");
    EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), "Отмена");
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    EXPECT_EQ(box->parentWidget(), w.form.get());
    const auto yesNo = MakeQuestionBox("vmtr-config", "Закрыть программу?", false);
    EXPECT_EQ(yesNo->button(QMessageBox::Yes)->text(), "&Да");
    EXPECT_EQ(yesNo->defaultButton(), yesNo->button(QMessageBox::No));
    EXPECT_EQ(MakeErrorBox("vmtr-config", "x")->parentWidget(), w.form.get());

    // The box itself, answered as an operator would: Escape is Отмена.
    const auto recording = SaveQuestionBox;
    int shown = 0;
    SaveQuestionBox = [&](const QString& caption, const QString& text) {
        const auto asked = MakeQuestionBox(caption, text, true);
        QTimer::singleShot(200, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal == asked.get()) {
                ++shown;
                QTest::keyClick(modal, Qt::Key_Escape);
            }
        });
        return asked->exec() == QMessageBox::Cancel ? ConfiguratorView::Answer::Cancel : ConfiguratorView::Answer::Yes;
    };
    w.Button("B_DKI")->click();
    EXPECT_FALSE(w->close());  // Отмена: it stays, with its changes
    EXPECT_EQ(shown, 1);
    SaveQuestionBox = recording;
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "*Конфигуратор ВМТ-Р версия 2.0");
}

// A .cfg file dropped anywhere on the window, an edit line or the memo
// included, loads as "Прочитать из файла" does; other files are not taken.
TEST(WindowTakes, AConfigurationFileDroppedOntoIt) {
    Window w;
    ParamTable site = StartParams();
    site[CodeParam].values.Put(0, "AMI");
    const std::string file = TempPath("vmtr-ui-window", "dropped.cfg");
    SaveConfig(file, site);
    const auto drop = [&](QWidget* target, const std::string& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        data.setText(QString::fromStdString(path));  // as a file manager offers it
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop(w.form.get(), "/etc/hostname"));
    QLineEdit* kit = w->Box(box::Kit(3))->lineEdit();
    ASSERT_TRUE(drop(kit, file));
    ASSERT_TRUE(WaitFor([&] { return w->Box(box::Code)->currentText() == "AMI"; }));
    EXPECT_EQ(kit->text(), "нет");  // no path typed into the box
    EXPECT_EQ(w->windowTitle().toStdString(), "vmtr-ui-window-" + std::to_string(::getpid()) +
                                                  "-dropped.cfg — Конфигуратор ВМТ-Р версия 2.0");
    w->Box(box::Code)->setFocus();
    w.Button("B_IK")->click();
    site[CodeParam].values.Put(0, "HDB3");
    SaveConfig(file, site);
    ASSERT_TRUE(drop(w->Memo()->viewport(), file));
    ASSERT_TRUE(WaitFor([&] { return w->Box(box::Code)->currentText() == "HDB3"; }));
    EXPECT_EQ(w.questions, std::vector<QString>{"Сохранить изменения в vmtr-ui-window-" +
                                                QString::number(::getpid()) + "-dropped.cfg?"});
    EXPECT_TRUE(w->Memo()->toPlainText().isEmpty());
    EXPECT_TRUE(w.errors.empty());
    ::unlink(file.c_str());
}

// The port choice is as wide as the address typed or shown, up to the left
// column's edge, and the address shows whole.
TEST(WindowShows, AnAddressWholeInThePortChoice) {
    Window w;
    EditableBox* port = w->Box(box::Connect);
    EXPECT_EQ(port->width(), 73);
    const QString address = "rfc2217://127.0.0.1:17312";
    TypeInto(port, address);
    EXPECT_GT(port->width(), 73);
    EXPECT_LE(port->geometry().right() + 1, 225);
    QLineEdit* edit = port->lineEdit();
    EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(address) + 4);
    TypeInto(port, "COM1");
    EXPECT_EQ(port->width(), 73);
    TypeInto(port, "rfc2217://a-rather-long-name.of-a-serial-server.example.net:2001");
    EXPECT_EQ(port->geometry().right() + 1, 225);  // no wider than its room
}

// Enter on an address whose server does not speak leaves the window live:
// it repaints and takes keys while the status line says it connects;
// Escape in the box gives the attempt up.
TEST(WindowStaysLive, WhileAnAddressOpens) {
    Window w;
    SilentServer server;
    EditableBox* port = w->Box(box::Connect);
    TypeInto(port, QString::fromStdString(server.Address()));
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_TRUE(w.Rules().Connecting());
    int paints = 0;
    struct Counter : QObject {
        int* paints;
        explicit Counter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter(&paints);
    w->StatusLine()->installEventFilter(&counter);
    w->StatusLine()->update();
    ASSERT_TRUE(WaitFor([&] { return paints > 0; }, 2000));
    EXPECT_TRUE(w.Rules().Connecting());  // still under way, and the window repainted meanwhile
    EXPECT_EQ(w->StatusLine()->text().toStdString(), "Подключение к " + server.Address() + "…");
    w.Button("B_Prog")->click();
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_TRUE(w.errors[0].startsWith(QString::fromStdString(server.Address() + " is not open yet")));
    QTest::keyClick(port, Qt::Key_Escape);
    EXPECT_FALSE(w.Rules().Connecting());
    EXPECT_EQ(w->StatusLine()->text().toStdString(), "Подключение к " + server.Address() + " прервано");
    EXPECT_FALSE(w.Rules().OpenPort());
    // Entered again, it comes to its error box in the end.
    QTest::keyClick(port, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !w.Rules().Connecting(); }, 30000));
    ASSERT_EQ(w.errors.size(), 2u);
    EXPECT_TRUE(w.errors[1].startsWith(QString::fromStdString("Error opening port " + server.Address())))
        << w.errors[1].toStdString();
}

// Alt and a letter: each command and each stream setting's label has its
// access key, the label's giving its box the focus.
TEST(WindowKeys, AccessKeysReachTheCommandsAndTheSettings) {
    Window w;
    // A Russian keyboard's key, the letter it types, with Alt held.
    const auto AltKey = [&](char16_t letter) {
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), static_cast<Qt::Key>(letter),
                            QString(QChar(letter)).toLower(), Qt::AltModifier);
    };
    int dialogs = 0;
    w->RunFileDialog = [&](QFileDialog&) -> std::optional<QString> {
        ++dialogs;
        return std::nullopt;
    };
    const std::pair<char16_t, int> boxes[] = {
        {u'С', box::Sync}, {u'У', box::Atten}, {u'К', box::Code}, {u'Г', box::Signal},
        {u'В', box::Loop}, {u'А', box::Quartz}, {u'Д', box::Connect},
    };
    for (const auto& [letter, b] : boxes) {
        w->Box(box::Kit(5))->setFocus();
        AltKey(letter);
        EXPECT_EQ(FocusedControl(), w->Box(b)) << BoxName(b);
    }
    // A button's access key clicks it as a press that shows (after a moment).
    AltKey(u'П');
    EXPECT_TRUE(WaitFor([&] { return dialogs == 1; }));
    AltKey(u'З');
    EXPECT_TRUE(WaitFor([&] { return dialogs == 2; }));
    AltKey(u'Р');
    EXPECT_TRUE(WaitFor([&] { return !w.Rules().Runs().Idle(); }));
    ASSERT_TRUE(WaitFor([&] { return w.Rules().Verifying(); }, 15000));
    AltKey(u'Ч');  // refused while verifying
    ASSERT_TRUE(WaitFor([&] { return !w.errors.empty(); }));
    EXPECT_EQ(w.errors[0], "COM1: the device is being verified; wait until the check is over.");
}

// Smaller than its layout, the window scrolls, and Tab brings the control
// it reaches into view; on a screen where it fits it keeps its layout's
// size as its smallest. "Нет связи с устройством" opens over it.
TEST(WindowFits, ScrollingWhereItIsSmallerAndBoxesOverIt) {
    Window w(SimBehaviour{.silent = true});
    EXPECT_EQ(w->minimumSize(), QSize(632, 422));  // the screen has room for it all
    w->setMinimumSize(0, 0);                        // as on a smaller screen
    w->resize(400, 300);
    ASSERT_TRUE(WaitFor([&] { return w->size() == QSize(400, 300); }));
    EXPECT_TRUE(w->Scroll(Qt::Vertical)->isVisible());
    EXPECT_TRUE(w->Scroll(Qt::Horizontal)->isVisible());
    EXPECT_EQ(w->Scroll(Qt::Vertical)->maximum(), 422 - (300 - w->Scroll(Qt::Horizontal)->height()));
    w.Button("B_Uncode")->setFocus();
    QTest::keyClick(w.Button("B_Uncode"), Qt::Key_Tab);  // to the port choice, then back
    w.Button("B_Prog")->setFocus();
    const QRect seen(0, 0, 400 - w->Scroll(Qt::Vertical)->width(), 300 - w->Scroll(Qt::Horizontal)->height());
    const QRect at(w.Button("B_Prog")->mapTo(w.form.get(), QPoint(0, 0)), w.Button("B_Prog")->size());
    EXPECT_TRUE(seen.contains(at)) << at.y() << " scrolled " << w->Scroll(Qt::Vertical)->value();
    w->resize(632, 422);
    ASSERT_TRUE(WaitFor([&] { return !w->Scroll(Qt::Vertical)->isVisible(); }));
    EXPECT_EQ(w->Page()->pos(), QPoint(0, 0));

    w->move(40, 30);
    w.Button("B_Uncode")->click();
    ASSERT_TRUE(WaitFor([&] { return w.noAnswer.isVisible(); }));
    EXPECT_LE((w.noAnswer.frameGeometry().center() - w->frameGeometry().center()).manhattanLength(), 4);
}
