// The main window and the no-answer window in Qt widgets, built from the
// layout (app/layout.h): they show what the configurator's rules
// (app/configurator.h) tell them and forward the operator's events to them.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/configurator.h"
#include "qt/controls.h"

namespace vmtr {

QString ApplicationTitle();
// The window the boxes open over: the active one, else the main window.
QWidget* BoxOwner();
// The box for one error, not yet shown, over BoxOwner().
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text);
// Shows the standard error box; tests replace it.
extern std::function<void(const QString& caption, const QString& text)> ErrorBox;
// The question boxes, not yet shown, over BoxOwner(): Yes and No (No the
// default), or Да, Нет and Отмена (Да the default, Escape Отмена); their
// buttons read so in Russian whatever language Qt speaks.
std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& caption, const QString& text, bool cancel);
// Asks a question with Yes and No; true for Yes. Tests replace it.
extern std::function<bool(const QString& caption, const QString& text)> QuestionBox;
// Asks a question with Да, Нет and Отмена. Tests replace it.
extern std::function<ConfiguratorView::Answer(const QString& caption, const QString& text)> SaveQuestionBox;

// Runs hand-overs from the port's receive thread in the window's thread.
class QtMainThreadQueue : public MainThreadQueue {
public:
    explicit QtMainThreadQueue(QObject* context) : context_(context) {}
    void Post(std::function<void()> job) override;

private:
    QObject* context_;
};

// "Нет связи с устройством": not modal, on top; "OK" hides it.
class NoAnswerWindow : public QDialog {
    Q_OBJECT
public:
    explicit NoAnswerWindow(QWidget* parent = nullptr);
};

// What the main window's controls stand on: the layout's client area, which
// the window scrolls where it is smaller (a small screen). A screen reader
// passes it by as part of the window.
class WindowPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

class MainWindow : public QWidget, public ConfiguratorView {
    Q_OBJECT
public:
    // `file`: loaded at start. `simulatedCom1`: COM1 is a device inside
    // the program that behaves so.
    explicit MainWindow(NoAnswerWindow& noAnswer, const std::optional<std::string>& file = std::nullopt,
                        const std::optional<SimBehaviour>& simulatedCom1 = std::nullopt);
    ~MainWindow() override;

    // A control by its object name in the layout ("B_Prog", "Label39").
    template <class Widget = QWidget>
    Widget* Named(const char* name) const {
        return findChild<Widget*>(name);
    }
    EditableBox* Box(int box) const { return boxes_[static_cast<size_t>(box)]; }
    QPlainTextEdit* Memo() const { return memo_; }
    Gauge* ProgressGauge() const { return gauge_; }
    QLabel* StatusLine() const { return status_; }
    // The layout's client area, and the scroll bars shown while the window
    // is smaller than it.
    WindowPage* Page() const { return page_; }
    QScrollBar* Scroll(Qt::Orientation orientation) const {
        return orientation == Qt::Vertical ? vertical_ : horizontal_;
    }
    // Places the window inside its screen's work area, as big as its layout
    // wherever that fits (PlaceInWorkArea); runs at start and once the
    // window manager's frame is known.
    void FitToScreen();
    // Runs only while a run is armed.
    QTimer* TickTimer() const { return tickTimer_; }

    // The configurator's rules and state.
    Configurator& Rules() { return *configurator_; }

    // Runs a file dialog; returns the chosen path, or nothing when cancelled.
    // Tests put their own choice here.
    std::function<std::optional<QString>(QFileDialog&)> RunFileDialog;

    // ConfiguratorView
    void ShowItem(int box, int item) override { Box(box)->ShowItem(item); }
    void ShowCompletion(int box, int item, const std::string& typed, const std::string& completed) override;
    void ClearItem(int box) override { Box(box)->ClearItem(); }
    void ShowItems(int box, const std::vector<std::string>& items) override;
    void EnableBox(int box, bool enabled) override { Box(box)->setEnabled(enabled); }
    void ShowMemo(const std::vector<std::string>& lines) override;
    std::vector<std::string> MemoLines() override;
    void ShowProgress(int done, int total, int percent) override { gauge_->SetProgress(done, total, percent); }
    void ShowNoAnswer() override;
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    Answer AskYesNoCancel(const std::string& question) override;
    void ShowStatus(const std::string& text) override;
    void ShowTitle(const std::string& title) override;
    std::optional<std::string> ChooseFile(FileDialog dialog, const std::string& folder,
                                          const std::string& name) override;
    void ScheduleTick(Clock::time_point due) override;
    void StopTicks() override { tickTimer_->stop(); }

protected:
    // Closing the main window ends the program, even while the no-answer
    // window is open; while a programming run is under way the operator is
    // asked first.
    void closeEvent(QCloseEvent* event) override;
    // Enter on a focused button presses it, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A configuration file dragged onto the window, anywhere on it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The same for the edit lines and the memo, which take dropped text.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeControl(const Control& control, QWidget* parent);
    // A drag offered or dropped that the rules take (TakesDrop): accepted,
    // and, dropped, loaded. False when not taken.
    bool TakeDrag(QDragMoveEvent* event);
    bool TakeDrop(QDropEvent* event);
    // The port choice as wide as its text (Growth::WithText).
    void FitPortBox(EditableBox* box, const Control& control);
    // The scroll bars where the window is smaller than the page.
    void PlacePage();
    // The control with the focus is scrolled into view.
    void ShowFocused(QWidget* focused);

    NoAnswerWindow& noAnswer_;
    std::array<EditableBox*, box::Count> boxes_{};
    QPlainTextEdit* memo_ = nullptr;
    Gauge* gauge_ = nullptr;
    QLabel* status_ = nullptr;
    WindowPage* page_ = nullptr;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    std::vector<std::string> dragged_;  // the files the drag under way offers
    QMetaObject::Connection focusWatch_;  // the application's focus, for ShowFocused
    bool fitted_ = false;  // fitted again once framed, or looked for its frame long enough
    QTimer* tickTimer_ = nullptr;
    std::array<QFileDialog*, 2> dialogs_{};  // by FileDialog, made on first use
    QtMainThreadQueue mainThread_{this};
    std::unique_ptr<Configurator> configurator_;
};

}  // namespace vmtr
