#include "qt/forms.h"

#include <cmath>

#include <QApplication>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScreen>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <QWindow>

#include "qt/application.h"
#include "qt/text.h"

namespace vmtr {

// ------------------------------------------------------------ the error box

QString ApplicationTitle() { return vmtr::FromUtf8(TitleOfProgram(QCoreApplication::applicationFilePath().toStdString())); }

QWidget* BoxOwner() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(window) && window->isVisible()) return window;
    return nullptr;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok, BoxOwner());
}

// exec() returns when the box is closed, but runs an event loop meanwhile: timer ticks and jobs
// posted to the window's thread still arrive while the error is on screen.
std::function<void(const QString&, const QString&)> ErrorBox = [](const QString& caption, const QString& text) {
    MakeErrorBox(caption, text)->exec();
};

std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& caption, const QString& text, bool cancel) {
    const QMessageBox::StandardButtons buttons =
        QMessageBox::Yes | QMessageBox::No | (cancel ? QMessageBox::Cancel : QMessageBox::NoButton);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, caption, text, buttons, BoxOwner());
    // Qt names its standard buttons in its own language, English where its
    // catalogue is missing: the window's questions are Russian.
    box->button(QMessageBox::Yes)->setText("&Да");
    box->button(QMessageBox::No)->setText("&Нет");
    if (cancel) box->button(QMessageBox::Cancel)->setText("Отмена");
    box->setDefaultButton(cancel ? QMessageBox::Yes : QMessageBox::No);
    box->setEscapeButton(cancel ? QMessageBox::Cancel : QMessageBox::No);
    return box;
}

std::function<bool(const QString&, const QString&)> QuestionBox = [](const QString& caption, const QString& text) {
    return MakeQuestionBox(caption, text, false)->exec() == QMessageBox::Yes;
};

std::function<ConfiguratorView::Answer(const QString&, const QString&)> SaveQuestionBox =
    [](const QString& caption, const QString& text) {
        switch (MakeQuestionBox(caption, text, true)->exec()) {
            case QMessageBox::Yes: return ConfiguratorView::Answer::Yes;
            case QMessageBox::No: return ConfiguratorView::Answer::No;
            default: return ConfiguratorView::Answer::Cancel;
        }
    };

// May be called from another thread. The job runs later, from the event loop of the context
// object's thread, and never inside Post itself, even when the caller is already in that thread.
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
    // An access key's mark takes no room: it underlines its letter.
    Place(label, control, font.measure.horizontalAdvance(vmtr::FromUtf8(CaptionText(control.caption))),
          font.measure.height());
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
        Place(button, control, button->fontMetrics().horizontalAdvance(vmtr::FromUtf8(CaptionText(control.caption))) + frame, 0);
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
        case ControlKind::Status: {
            auto* line = new QLabel(parent);
            line->setTextFormat(Qt::PlainText);
            // Read out by its text; what it is, for a reader that asks.
            line->setAccessibleDescription("Состояние");
            widget = line;
            break;
        }
        default: widget = new QLineEdit(parent); break;
    }
    Place(widget, control, 0, 0);
    return widget;
}

// Builds a window's controls on `page` in the layout's order, each by
// `make`, with its name, visibility, enabling and the name a screen reader
// calls it by, each label's access key leading to the control it names;
// then the keyboard's order, whose first control holds the focus when the
// window first shows.
void Build(QWidget* window, QWidget* page, const WindowLayout& layout,
           const std::function<QWidget*(const Control&, QWidget*)>& make) {
    window->setObjectName(QString::fromStdString(layout.name));
    page->setObjectName(QString::fromStdString(layout.name));
    window->setWindowTitle(vmtr::FromUtf8(layout.title));
    window->setFont(WindowFont());
    std::vector<QWidget*> made;
    for (const Control& control : layout.controls) {
        QWidget* widget = make(control, control.parent < 0 ? page : made[static_cast<size_t>(control.parent)]);
        widget->setObjectName(QString::fromStdString(control.name));
        if (!control.visible) widget->hide();
        if (!control.enabled) widget->setEnabled(false);
        if (!control.accessibleName.empty()) widget->setAccessibleName(vmtr::FromUtf8(control.accessibleName));
        made.push_back(widget);
    }
    for (size_t i = 0; i < layout.controls.size(); ++i)
        if (const int buddy = layout.controls[i].buddy; buddy >= 0)
            static_cast<QLabel*>(made[i])->setBuddy(made[static_cast<size_t>(buddy)]);
    const std::vector<size_t> order = TabOrder(layout);
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(made[order[i - 1]], made[order[i]]);
    if (!order.empty()) made[order.front()]->setFocus();
}

// A box as a screen reader sees it: named by its accessible name (its
// label's text, "Канал 0A"), its value what its edit line shows. Qt's own
// names a box on Linux by its value, which 32 kit boxes share.
class BoxAccessibility : public QAccessibleWidget {
public:
    explicit BoxAccessibility(QWidget* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        const auto* box = static_cast<const QComboBox*>(widget());
        const QString shown = box->lineEdit() ? box->lineEdit()->text() : box->currentText();
        if (t == QAccessible::Name) return box->accessibleName().isEmpty() ? shown : box->accessibleName();
        if (t == QAccessible::Value) return shown;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        const auto* box = static_cast<const QComboBox*>(widget());
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box->view()->isVisible();
        state.editable = box->isEditable();
        return state;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == showMenuAction()) return static_cast<QComboBox*>(widget())->showPopup();
        QAccessibleWidget::doAction(action);
    }
};

// The main window is a frame to a screen reader (a plain top-level widget
// is a filler), and each box is named as its label says.
QAccessibleInterface* WindowsAccessibility(const QString& key, QObject* object) {
    if (key == QLatin1String(MainWindow::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (key == QLatin1String(EditableBox::staticMetaObject.className()))
        return new BoxAccessibility(static_cast<QWidget*>(object));
    return nullptr;
}

// The local files a drag carries, as the file system spells their names.
std::vector<std::string> DroppedFiles(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        paths.push_back(url.isLocalFile() ? QFile::encodeName(url.toLocalFile()).toStdString() : std::string());
    return paths;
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
    Build(this, this, layout, [this](const Control& control, QWidget* parent) -> QWidget* {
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
    static const bool accessibility = [] {
        QAccessible::installFactory(WindowsAccessibility);
        return true;
    }();
    (void)accessibility;
    const WindowLayout& layout = MainWindowLayout();
    page_ = new WindowPage(this);
    page_->setAccessibleName(vmtr::FromUtf8(layout.title));
    page_->resize(layout.at.width, layout.at.height);
    horizontal_ = new QScrollBar(Qt::Horizontal, this);
    vertical_ = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {horizontal_, vertical_}) {
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, [this] { page_->move(-horizontal_->value(), -vertical_->value()); });
    }
    Build(this, page_, layout, [this](const Control& control, QWidget* parent) { return MakeControl(control, parent); });
    setAcceptDrops(true);
    resize(layout.at.width, layout.at.height);
    move(layout.at.left, layout.at.top);
    FitToScreen();
    // Tab to a control off the visible part brings it into view.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { ShowFocused(now); });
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

MainWindow::~MainWindow() {
    // The focus moves as the controls go, after this part of the window.
    disconnect(focusWatch_);
    configurator_.reset();
}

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
                connect(combo, &EditableBox::EscapePressed, this, [this] { configurator_->PortEscapePressed(); });
                // Queued: an error box it brings must not come up inside the change of focus.
                connect(combo, &EditableBox::Left, this, [this] { configurator_->PortBoxLeft(); }, Qt::QueuedConnection);
            }
            if (control.growth == Growth::WithText)
                connect(combo->lineEdit(), &QLineEdit::textChanged, this,
                        [this, combo, &control] { FitPortBox(combo, control); });
            // A file dropped on its edit line is the window's, not text for it.
            combo->lineEdit()->installEventFilter(this);
            return combo;
        }
        default: {
            QWidget* widget = MakeOther(control, parent);
            if (control.kind == ControlKind::Memo) {
                memo_ = static_cast<QPlainTextEdit*>(widget);
                memo_->viewport()->installEventFilter(this);
                connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
                    if (configurator_) configurator_->MemoEdited();
                });
            }
            if (control.kind == ControlKind::Gauge) gauge_ = static_cast<Gauge*>(widget);
            if (control.kind == ControlKind::Status) status_ = static_cast<QLabel*>(widget);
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

void MainWindow::FitPortBox(EditableBox* combo, const Control& control) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    constexpr int kEditMargins = 2 * 2 + 2;  // the edit line's own, and room for the cursor
    const int text = combo->fontMetrics().horizontalAdvance(combo->lineEdit()->text());
    const Rect r = Grown(control.at, control.growth, text + kEditMargins + combo->width() - field.width(), 0, control.widest);
    if (combo->geometry() != QRect(r.left, r.top, r.width, r.height)) combo->setGeometry(r.left, r.top, r.width, r.height);
}

void MainWindow::FitToScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager draws around it; none known before the
    // window is shown the first time.
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect client = geometry(), frame = client.marginsAdded(margins);
    const QSize page = page_->size();
    const WindowLayout& layout = MainWindowLayout();
    // At a scale such as 150 % the frame's pixels, the window manager's,
    // come rounded to the window's: a pixel more keeps it inside.
    const qreal ratio = devicePixelRatioF();
    const int rounding = ratio == std::round(ratio) ? 0 : 1;
    const int frameWidth = margins.left() + margins.right() + rounding,
              frameHeight = margins.top() + margins.bottom() + rounding;
    // The layout's place is the frame's corner's.
    Rect wanted = {layout.at.left, layout.at.top, page.width() + frameWidth, page.height() + frameHeight};
    const Rect workArea = {area.left(), area.top(), area.width(), area.height()};
    PlacedWindow placed = PlaceInWorkArea(wanted, workArea);
    // Cut short, it scrolls: the scroll bar takes room it is given where
    // there is room, rather than the page's (and a pixel more, which a
    // scale such as 150 % may round away).
    constexpr int kRounding = 1;
    if (placed.outer.height < wanted.height) {
        wanted.width += vertical_->sizeHint().width() + kRounding;
        placed = PlaceInWorkArea(wanted, workArea);
    }
    if (placed.outer.width < wanted.width) {
        wanted.height += horizontal_->sizeHint().height() + kRounding;
        placed = PlaceInWorkArea(wanted, workArea);
    }
    // Never smaller than its layout while that fits; where it does not, it
    // scrolls.
    // (Set only when it changes: a window manager may place a window anew
    // whenever its size hints change.)
    const QSize smallest(std::min(page.width(), placed.outer.width - frameWidth),
                         std::min(page.height(), placed.outer.height - frameHeight));
    if (minimumSize() != smallest) setMinimumSize(smallest);
    if (Rect{frame.left(), frame.top(), frame.width(), frame.height()} == placed.outer) return;  // there already
    resize(placed.outer.width - frameWidth, placed.outer.height - frameHeight);
    move(placed.outer.left, placed.outer.top);
}

// Once the window manager has framed the window: fitted again with its
// frame. A window manager tells the frame's size when it has made it, which
// may come a while after the window shows, and tells nobody: it is looked
// for a few times a second, for up to two seconds.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (fitted_) return;
    fitted_ = true;
    if (windowHandle() && !windowHandle()->frameMargins().isNull()) return FitToScreen();  // known already
    auto* look = new QTimer(this);
    look->setInterval(50);
    connect(look, &QTimer::timeout, this, [this, look, tries = 0]() mutable {
        const bool framed = windowHandle() && !windowHandle()->frameMargins().isNull();
        if (!framed && ++tries < 40) return;
        look->deleteLater();
        if (framed) FitToScreen();
    });
    look->start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlacePage();
}

void MainWindow::PlacePage() {
    const QSize page = page_->size();
    const int barWidth = vertical_->sizeHint().width(), barHeight = horizontal_->sizeHint().height();
    bool wide = width() < page.width(), high = height() < page.height();
    // A scroll bar takes room from the other direction.
    if (wide && !high) high = height() - barHeight < page.height();
    if (high && !wide) wide = width() - barWidth < page.width();
    const int viewWidth = width() - (high ? barWidth : 0), viewHeight = height() - (wide ? barHeight : 0);
    horizontal_->setGeometry(0, viewHeight, viewWidth, barHeight);
    vertical_->setGeometry(viewWidth, 0, barWidth, viewHeight);
    horizontal_->setRange(0, wide ? page.width() - viewWidth : 0);
    vertical_->setRange(0, high ? page.height() - viewHeight : 0);
    horizontal_->setPageStep(viewWidth);
    vertical_->setPageStep(viewHeight);
    horizontal_->setVisible(wide);
    vertical_->setVisible(high);
    horizontal_->raise();
    vertical_->raise();
    page_->move(-horizontal_->value(), -vertical_->value());
}

void MainWindow::ShowFocused(QWidget* focused) {
    if (!focused || !page_->isAncestorOf(focused) || (!vertical_->isVisible() && !horizontal_->isVisible())) return;
    const QRect at(focused->mapTo(page_, QPoint(0, 0)), focused->size());
    const QRect seen(horizontal_->value(), vertical_->value(), width() - (vertical_->isVisible() ? vertical_->width() : 0),
                     height() - (horizontal_->isVisible() ? horizontal_->height() : 0));
    if (at.bottom() > seen.bottom()) vertical_->setValue(at.bottom() - seen.height() + 4);
    if (at.top() < seen.top()) vertical_->setValue(at.top() - 4);
    if (at.right() > seen.right()) horizontal_->setValue(at.right() - seen.width() + 4);
    if (at.left() < seen.left()) horizontal_->setValue(at.left() - 4);
}

bool MainWindow::TakeDrag(QDragMoveEvent* event) {
    dragged_ = DroppedFiles(event->mimeData());
    if (!Configurator::TakesDrop(dragged_)) return false;
    event->acceptProposedAction();
    return true;
}

bool MainWindow::TakeDrop(QDropEvent* event) {
    std::vector<std::string> paths = DroppedFiles(event->mimeData());
    // An X11 drop may not hand its data over a second time (the drag
    // source's reply to the drop's request can come empty): the files the
    // same drag offered as it came in are those dropped.
    if (paths.empty()) paths = dragged_;
    if (!Configurator::TakesDrop(paths)) return false;
    event->acceptProposedAction();
    // Loaded once the drop is over: the question it may bring must not
    // come up inside the drag.
    QTimer::singleShot(0, this, [this, paths] { configurator_->FilesDropped(paths); });
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) { TakeDrag(event); }

void MainWindow::dragMoveEvent(QDragMoveEvent* event) { TakeDrag(event); }

void MainWindow::dropEvent(QDropEvent* event) { TakeDrop(event); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (TakeDrag(static_cast<QDragMoveEvent*>(event))) return true;
            break;
        case QEvent::Drop:
            if (TakeDrop(static_cast<QDropEvent*>(event))) return true;
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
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
    // Over the main window, wherever that stands.
    if (!noAnswer_.isVisible())
        noAnswer_.move(frameGeometry().center() - QPoint(noAnswer_.frameGeometry().width() / 2,
                                                         noAnswer_.frameGeometry().height() / 2));
    noAnswer_.show();
    noAnswer_.raise();
}

void MainWindow::ShowError(const std::string& text) { ErrorBox(ApplicationTitle(), vmtr::FromUtf8(text)); }

bool MainWindow::AskYesNo(const std::string& question) { return QuestionBox(ApplicationTitle(), vmtr::FromUtf8(question)); }

ConfiguratorView::Answer MainWindow::AskYesNoCancel(const std::string& question) {
    return SaveQuestionBox(ApplicationTitle(), vmtr::FromUtf8(question));
}

void MainWindow::ShowStatus(const std::string& text) {
    // Cut short with "…" where the line is too narrow; whole in its tip and
    // for a screen reader.
    const QString whole = vmtr::FromUtf8(text);
    status_->setText(status_->fontMetrics().elidedText(whole, Qt::ElideRight, status_->width()));
    status_->setToolTip(whole);
    status_->setAccessibleName(whole);
}

void MainWindow::ShowTitle(const std::string& title) { setWindowTitle(vmtr::FromUtf8(title)); }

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
