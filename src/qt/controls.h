// Controls that behave as the configurator's operators know them.
#pragma once

#include <QComboBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QWidget>

namespace vmtr {

// An editable drop-down list. What typing selects is decided by the
// configurator's rules: the box reports each edit (with whether the key
// removed characters) and each item picked, and shows what it is told.
class EditableBox : public QComboBox {
    Q_OBJECT
public:
    EditableBox(QWidget* parent, const QStringList& items);

    int ItemIndex() const { return currentIndex(); }
    // Told without telling of it: selects an item and shows its text (-1:
    // none, and an empty line);
    void ShowItem(int index);
    // selects an item and shows `typed` then `completed`, which is selected;
    void ShowCompletion(int index, const QString& typed, const QString& completed);
    // selects none, keeping the text and cursor the operator left.
    void ClearItem();
    // Replaces the items, telling nothing.
    void SetItems(const QStringList& items);
    // Tells that the list opens before it does.
    void showPopup() override;

signals:
    void Typed(const QString& text, bool deleting);
    void Picked(int index);
    void ListOpening();
    // Enter or Escape was pressed in the edit line (its list closed); the
    // box lost the focus (not to its own list).
    void EnterPressed();
    void EscapePressed();
    void Left();

protected:
    // A keyboard's keys reach the box, which hands the typing keys on to its
    // edit line; whether a key deletes is known only here.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Select(int index);  // telling nothing
    bool deleting_ = false;  // the key being handled removes characters
};

// A horizontal progress bar with a single border: a navy bar on white and
// the percentage written on it. A progress bar to a screen reader, with its
// value.
class Gauge : public QProgressBar {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent);
    int Progress() const { return progress_; }
    int MaxValue() const { return maxValue_; }
    int PercentDone() const { return percent_; }
    // `done` of `total` filled, `percent` written.
    void SetProgress(int done, int total, int percent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int maxValue_ = 0;
    int progress_ = 0;
    int percent_ = 0;
};

// The window's look: Qt's Fusion style with a narrower drop-down button, so
// that a 73-pixel combo box shows its longest item ("инверсная") whole, and
// group boxes drawn with their caption on their line.
class WindowStyle : public QProxyStyle {
public:
    WindowStyle();
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    // Group boxes: the caption sits on the top line, which runs through its
    // middle, as desktop programs draw them (Fusion draws the line a whole
    // caption's height lower, under the caption).
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

}  // namespace vmtr
