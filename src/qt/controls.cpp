#include "qt/controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyleFactory>
#include <QStyleOption>

namespace vmtr {

namespace {

bool RemovesCharacters(const QKeyEvent& key) {
    return key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete || key.matches(QKeySequence::Cut) ||
           key.matches(QKeySequence::DeleteStartOfWord) || key.matches(QKeySequence::DeleteEndOfWord) ||
           key.matches(QKeySequence::DeleteCompleteLine);
}

}  // namespace

namespace {

// setLineEdit builds a completer for an edit line that has none, and the
// boxes throw it away: a fifth of the window's start-up for 40 boxes. One
// completer, lent to each edit line while it is set, spares that.
QCompleter* LentCompleter() {
    static QCompleter* const completer = new QCompleter(qApp);
    return completer;
}

}  // namespace

EditableBox::EditableBox(QWidget* parent, const QStringList& items) : QComboBox(parent) {
    // Editable through an edit line of its own: setEditable(true) would also
    // build the drop-down list at once, which makes 40 boxes slow to start.
    auto* edit = new QLineEdit(this);
    edit->setCompleter(LentCompleter());
    setLineEdit(edit);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);  // completion follows the configurator's rules, not Qt's
    addItems(items);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { emit Typed(text, deleting_); });
    // Picked from the list, or stepped to with the arrow keys; the rules
    // decide whether the item already chosen, picked again, changes anything.
    connect(this, &QComboBox::activated, this, &EditableBox::Picked);
}

void EditableBox::Select(int index) {
    const QSignalBlocker block(this);
    setCurrentIndex(index);
}

void EditableBox::ShowItem(int index) {
    Select(index);
    const QString text = index >= 0 ? itemText(index) : QString();
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void EditableBox::ShowCompletion(int index, const QString& typed, const QString& completed) {
    Select(index);
    QLineEdit* edit = lineEdit();
    const QString text = typed + completed;
    if (completed.isEmpty()) {
        if (edit->text() != text) edit->setText(text);
        return;
    }
    edit->setText(text);
    // The cursor at the end, the completed part selected back from it.
    edit->setSelection(static_cast<int>(text.size()), -static_cast<int>(completed.size()));
}

void EditableBox::ClearItem() {
    QLineEdit* edit = lineEdit();
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    Select(-1);
    edit->setText(typed);
    edit->setCursorPosition(cursor);
}

void EditableBox::SetItems(const QStringList& items) {
    const QSignalBlocker block(this);
    const QString text = lineEdit()->text();
    clear();
    addItems(items);
    lineEdit()->setText(text);
    // The list is as wide as its longest item: device names are long.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 8);
}

void EditableBox::keyPressEvent(QKeyEvent* event) {
    const QScopedValueRollback<bool> deleting(deleting_, RemovesCharacters(*event));
    QComboBox::keyPressEvent(event);
    // After the box has picked an item the text names, if it names one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !view()->isVisible()) emit EnterPressed();
    if (event->key() == Qt::Key_Escape && !view()->isVisible()) emit EscapePressed();
}

void EditableBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason) emit Left();
}

void EditableBox::showPopup() {
    emit ListOpening();
    QComboBox::showPopup();
}

Gauge::Gauge(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 1);  // never 0 to 0, which a style would animate as busy
    setValue(0);
    setFormat("0%");
}

void Gauge::SetProgress(int done, int total, int percent) {
    if (done == progress_ && total == maxValue_ && percent == percent_) return;
    progress_ = done;
    maxValue_ = total;
    percent_ = percent;
    // What a screen reader reads: the value in its range, and the text.
    setFormat(QString::number(percent) + "%");
    setRange(0, std::max(total, 1));
    setValue(done);
    update();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(rect(), Qt::black);  // the single border
    p.fillRect(inner, Qt::white);
    const int filled = maxValue_ > 0 ? inner.width() * progress_ / maxValue_ : 0;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, QColor(0, 0, 128));
    // The percentage: black on white, white on the bar.
    const QString text = QString::number(percent_) + "%";
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
}

WindowStyle::WindowStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QRect WindowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                   const QWidget* widget) const {
    if (control == CC_GroupBox && part == SC_GroupBoxFrame) {
        QRect frame = option->rect;
        frame.setTop(QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget).center().y());
        return frame;
    }
    if (control != CC_ComboBox || (part != SC_ComboBoxArrow && part != SC_ComboBoxEditField))
        return QProxyStyle::subControlRect(control, option, part, widget);
    // Fusion's button is 19 pixels and its frame 2. With 11 and 1, a 73-pixel
    // box keeps 60 pixels for its edit line, whose own margins leave 56 for
    // the text: "инверсная" needs 55 in the window's font.
    constexpr int kButton = 11;
    constexpr int kFrame = 1;
    const QRect box = option->rect;
    const QRect rect = part == SC_ComboBoxArrow
                           ? QRect(box.right() - kButton, box.top(), kButton + 1, box.height())
                           : QRect(box.left() + kFrame, box.top() + kFrame, box.width() - kButton - 2 * kFrame,
                                   box.height() - 2 * kFrame);
    return visualRect(option->direction, box, rect);
}

void WindowStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const {
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !group || !(group->subControls & SC_GroupBoxFrame))
        return QProxyStyle::drawComplexControl(control, option, painter, widget);
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    // The line stops short of the caption on either side.
    painter->setClipRegion(QRegion(option->rect).subtracted(label.adjusted(-2, 0, 2, 0)));
    // An etched line: a dark one, and a light one inside it.
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->drawRect(frame.adjusted(0, 0, -2, -2));
    painter->setPen(option->palette.color(QPalette::Light));
    painter->drawRect(frame.adjusted(1, 1, -1, -1));
    painter->restore();
    QStyleOptionGroupBox rest = *group;
    rest.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

}  // namespace vmtr
