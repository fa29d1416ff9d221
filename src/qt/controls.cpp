#include "qt/controls.h"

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

TComboBox::TComboBox(QWidget* parent, const QStringList& items) : QComboBox(parent) {
    // Editable through an edit line of its own: setEditable(true) would also
    // build the drop-down list at once, which makes 40 boxes slow to start.
    setLineEdit(new QLineEdit(this));
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);  // completion follows the rules above, not Qt's
    addItems(items);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::OnTextEdited);
    connect(this, &QComboBox::activated, this, &TComboBox::OnActivated);
}

void TComboBox::SelectWithoutSignals(int index) {
    const QSignalBlocker block(this);
    setCurrentIndex(index);
    selected_ = index;
}

void TComboBox::SetItemIndex(int index) {
    SelectWithoutSignals(index);
    if (index < 0) setEditText(QString());
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    const QScopedValueRollback<bool> deleting(deleting_, RemovesCharacters(*event));
    QComboBox::keyPressEvent(event);
}

void TComboBox::OnTextEdited(const QString& text) {
    const int before = currentIndex();
    QLineEdit* edit = lineEdit();
    const int cursor = edit->cursorPosition();
    if (!deleting_ && !text.isEmpty()) {
        for (int i = 0; i < count(); ++i) {
            const QString item = itemText(i);
            if (!item.startsWith(text, Qt::CaseInsensitive)) continue;
            SelectWithoutSignals(i);
            edit->setText(item);
            edit->setSelection(item.size(), -(item.size() - static_cast<int>(text.size())));
            if (i != before) emit Change();
            return;
        }
    }
    SelectWithoutSignals(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
    emit Change();
}

void TComboBox::OnActivated(int index) {
    // Picked from the list, or stepped to with the arrow keys. Qt reports a
    // pick of the item already chosen too; that changes nothing.
    if (index == selected_) return;
    selected_ = index;
    emit Change();
}

TGauge::TGauge(QWidget* parent, int maxValue) : QWidget(parent), maxValue_(maxValue) {}

void TGauge::SetProgress(int value) {
    if (value == progress_) return;
    progress_ = value;
    update();
}

int TGauge::PercentDone() const { return maxValue_ > 0 ? progress_ * 100 / maxValue_ : 0; }

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(rect(), Qt::black);  // the single border
    p.fillRect(inner, Qt::white);
    const int filled = maxValue_ > 0 ? inner.width() * progress_ / maxValue_ : 0;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, QColor(0, 0, 128));
    // The percentage: black on white, white on the bar.
    const QString text = QString::number(PercentDone()) + "%";
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
}

TWindowStyle::TWindowStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QRect TWindowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                   const QWidget* widget) const {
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

}  // namespace vmtr
