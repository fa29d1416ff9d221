#include "qt/forms.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextLayout>

#include "qt/application.h"
#include "qt/text.h"

namespace vmtr {

// ------------------------------------------------------------ the error box

QString ApplicationTitle() { return vmtr::FromUtf8(TitleOfProgram(QCoreApplication::applicationFilePath().toStdString())); }

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                                         QApplication::activeWindow());
}

std::function<void(const QString&, const QString&)> ErrorBox = [](const QString& caption, const QString& text) {
    MakeErrorBox(caption, text)->exec();
};

std::function<bool(const QString&, const QString&)> QuestionBox = [](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
};

void QtMainThreadQueue::Post(std::function<void()> job) {
    // Dropped with the context object, should it go first.
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- layout

namespace {

QStringList FromUtf8(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) list << vmtr::FromUtf8(text);
    return list;
}

// The control at its layout rectangle, grown to `contentWidth` x
// `contentHeight` as far as its growth lets it.
void Place(QWidget* widget, const Control& control, int contentWidth, int contentHeight) {
    const Rect r = Grown(control.at, control.growth, contentWidth, contentHeight);
    widget->setGeometry(r.left, r.top, r.width, r.height);
}

// Labels are one line of their font, as wide as their text: one font and
// one measure for all of them, rather than each label laying its text out
// to find its size.
QLabel* MakeLabel(const Control& control, QWidget* parent) {
    struct Font {
        QFont font;
        QFontMetrics measure;
        explicit Font(QFont f) : font(f), measure(f) {}
    };
    static const Font normal(WindowFont());
    static const Font bold([] {
        QFont font = WindowFont();
        font.setBold(true);
        return font;
    }());
    const Font& font = control.bold ? bold : normal;
    auto* label = new QLabel(vmtr::FromUtf8(control.caption), parent);
    label->setFont(font.font);
    Place(label, control, font.measure.horizontalAdvance(label->text()), font.measure.height());
    return label;
}

// A button as wide as its layout says, or, where it may grow, as its
// caption needs in the style's frame.
QPushButton* MakeButton(const Control& control, QWidget* parent) {
    auto* button = new QPushButton(vmtr::FromUtf8(control.caption), parent);
    Place(button, control, 0, 0);
    if (control.growth != Growth::None) {
        QStyleOptionButton option;
        option.initFrom(button);
        const int frame =
            button->width() - button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        Place(button, control, button->fontMetrics().horizontalAdvance(button->text()) + frame, 0);
    }
    return button;
}

// A box as wide as its layout says, or, where it may grow, as its longest
// item needs beside the style's button.
EditableBox* MakeBox(const Control& control, QWidget* parent) {
    auto* combo = new EditableBox(parent, FromUtf8(control.items));
    combo->ShowItem(control.startItem);
    Place(combo, control, 0, 0);
    if (control.growth != Growth::None) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        constexpr int kEditMargins = 2 * 2;  // the edit line's own, either side of its text
        int longest = 0;
        for (int i = 0; i < combo->count(); ++i)
            longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        Place(combo, control, longest + kEditMargins + combo->width() - field.width(), 0);
    }
    return combo;
}

QWidget* MakeOther(const Control& control, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::Group: widget = new QGroupBox(vmtr::FromUtf8(control.caption), parent); break;
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(parent);
            memo->setFont(MemoFont());
            memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            memo->setTabChangesFocus(true);  // Tab leaves the memo for the next control; a record holds no tabs
            widget = memo;
            break;
        }
        case ControlKind::Gauge: widget = new Gauge(parent); break;
        default: widget = new QLineEdit(parent); break;
    }
    Place(widget, control, 0, 0);
    return widget;
}

// Builds a window's controls in the layout's order, each by `make`, with
// its name, visibility and enabling, then the keyboard's order; the first
// control in it holds the focus when the window first shows.
void Build(QWidget* window, const WindowLayout& layout, const std::function<QWidget*(const Control&, QWidget*)>& make) {
    window->setObjectName(QString::fromStdString(layout.name));
    window->setWindowTitle(vmtr::FromUtf8(layout.title));
    window->setFont(WindowFont());
    std::vector<QWidget*> made;
    for (const Control& control : layout.controls) {
        QWidget* widget = make(control, control.parent < 0 ? window : made[static_cast<size_t>(control.parent)]);
        widget->setObjectName(QString::fromStdString(control.name));
        if (!control.visible) widget->hide();
        if (!control.enabled) widget->setEnabled(false);
        made.push_back(widget);
    }
    const std::vector<size_t> order = TabOrder(layout);
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(made[order[i - 1]], made[order[i]]);
    if (!order.empty()) made[order.front()]->setFocus();
}

QFileDialog* MakeFileDialog(QWidget* parent, FileDialog kind) {
    const FileDialogLayout& layout = FileDialogOf(kind);
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromStdString(layout.name));
    dialog->setAcceptMode(kind == FileDialog::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);  // a missing file is the reader's to report
    QStringList filters;
    for (const FileFilter& filter : layout.filters)
        filters << vmtr::FromUtf8(filter.name) + (filter.extension.empty() ? " (*)" : " (*." + vmtr::FromUtf8(filter.extension) + ")");
    dialog->setNameFilters(filters);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix(vmtr::FromUtf8(layout.defaultExtension));
    return dialog;
}

std::optional<QString> ExecFileDialog(QFileDialog& dialog) {
    const int result = dialog.exec();
    // Qt's dialog leaves its file-name completion list on screen when a name
    // is typed and Enter pressed: it would lie over the window and take the
    // next click.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) completer->popup()->hide();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

}  // namespace

// -------------------------------------------------------- the no-answer window

NoAnswerWindow::NoAnswerWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    const WindowLayout& layout = NoAnswerLayout();
    Build(this, layout, [this](const Control& control, QWidget* parent) -> QWidget* {
        if (control.kind != ControlKind::Button) return MakeLabel(control, parent);
        QPushButton* ok = MakeButton(control, parent);
        connect(ok, &QPushButton::clicked, this, &QWidget::hide);
        return ok;
    });
    setFixedSize(layout.at.width, layout.at.height);
    move(layout.at.left, layout.at.top);
    setModal(false);
}

// ------------------------------------------------------------ the main window

MainWindow::MainWindow(NoAnswerWindow& noAnswer, const std::optional<std::string>& file,
                       const std::optional<SimBehaviour>& simulatedCom1)
    : noAnswer_(noAnswer) {
    const WindowLayout& layout = MainWindowLayout();
    Build(this, layout, [this](const Control& control, QWidget* parent) { return MakeControl(control, parent); });
    resize(layout.at.width, layout.at.height);
    move(layout.at.left, layout.at.top);
    RunFileDialog = ExecFileDialog;
    // Runs only while a run is armed; each tick is scheduled by the rules.
    tickTimer_ = new QTimer(this);
    tickTimer_->setObjectName(QString::fromStdString(layout.timerName));
    tickTimer_->setTimerType(Qt::PreciseTimer);
    tickTimer_->setSingleShot(true);
    connect(tickTimer_, &QTimer::timeout, this, [this] { configurator_->Tick(); });
    configurator_ = std::make_unique<Configurator>(*this, mainThread_, simulatedCom1);
    configurator_->Start(file);
}

MainWindow::~MainWindow() { configurator_.reset(); }

QWidget* MainWindow::MakeControl(const Control& control, QWidget* parent) {
    switch (control.kind) {
        case ControlKind::Label: return MakeLabel(control, parent);
        case ControlKind::Button: {
            QPushButton* button = MakeButton(control, parent);
            connect(button, &QPushButton::clicked, this, [this, command = control.command] { configurator_->Clicked(command); });
            return button;
        }
        case ControlKind::Box: {
            EditableBox* combo = MakeBox(control, parent);
            const int b = control.box;
            boxes_[static_cast<size_t>(b)] = combo;
            connect(combo, &EditableBox::Typed, this,
                    [this, b](const QString& text, bool deleting) { configurator_->BoxTyped(b, text.toStdString(), deleting); });
            connect(combo, &EditableBox::Picked, this, [this, b](int index) { configurator_->BoxPicked(b, index); });
            if (control.machineItems) {
                connect(combo, &EditableBox::ListOpening, this, [this] { configurator_->PortListOpening(); });
                connect(combo, &EditableBox::EnterPressed, this, [this] { configurator_->PortEnterPressed(); });
                // Queued: an error box it brings must not come up inside the change of focus.
                connect(combo, &EditableBox::Left, this, [this] { configurator_->PortBoxLeft(); }, Qt::QueuedConnection);
            }
            return combo;
        }
        default: {
            QWidget* widget = MakeOther(control, parent);
            if (control.kind == ControlKind::Memo) memo_ = static_cast<QPlainTextEdit*>(widget);
            if (control.kind == ControlKind::Gauge) gauge_ = static_cast<Gauge*>(widget);
            return widget;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!configurator_->MayClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // A button leaves Enter to its window: only a dialog's take it.
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (button && button->window() == this && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ------------------------------------------------------- what it is told

void MainWindow::ShowCompletion(int b, int item, const std::string& typed, const std::string& completed) {
    Box(b)->ShowCompletion(item, vmtr::FromUtf8(typed), vmtr::FromUtf8(completed));
}

void MainWindow::ShowItems(int b, const std::vector<std::string>& items) { Box(b)->SetItems(FromUtf8(items)); }

void MainWindow::ShowMemo(const std::vector<std::string>& lines) { memo_->setPlainText(FromUtf8(lines).join('\n')); }

std::vector<std::string> MainWindow::MemoLines() {
    QTextDocument* document = memo_->document();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout());
    std::vector<std::string> lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        layout->ensureBlockLayout(block);
        const QTextLayout* text = block.layout();
        if (text->lineCount() == 0) lines.push_back(block.text().toStdString());
        for (int i = 0; i < text->lineCount(); ++i)
            lines.push_back(block.text().mid(text->lineAt(i).textStart(), text->lineAt(i).textLength()).toStdString());
    }
    return lines;
}

void MainWindow::ShowNoAnswer() {
    noAnswer_.show();
    noAnswer_.raise();
}

void MainWindow::ShowError(const std::string& text) { ErrorBox(ApplicationTitle(), vmtr::FromUtf8(text)); }

bool MainWindow::AskYesNo(const std::string& question) { return QuestionBox(ApplicationTitle(), vmtr::FromUtf8(question)); }

void MainWindow::ScheduleTick(Clock::time_point due) {
    // Rounded up: a tick never comes before it is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    tickTimer_->start(static_cast<int>(std::max<long long>(0, wait)));
}

// A dialog lists its folder when it is made, so each is made on first use:
// the window starts without reading any folder.
std::optional<std::string> MainWindow::ChooseFile(FileDialog kind, const std::string& folder, const std::string& name) {
    QFileDialog*& dialog = dialogs_[static_cast<size_t>(kind)];
    if (!dialog) dialog = MakeFileDialog(this, kind);
    dialog->setDirectory(QFile::decodeName(folder.c_str()));
    if (!name.empty()) dialog->selectFile(QFile::decodeName(name.c_str()));
    const std::optional<QString> chosen = RunFileDialog(*dialog);
    if (!chosen) return std::nullopt;
    return QFile::encodeName(*chosen).toStdString();
}

}  // namespace vmtr
