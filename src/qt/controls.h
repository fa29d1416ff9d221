// Controls that behave as the configurator's operators know them.
#pragma once

#include <QComboBox>
#include <QProxyStyle>
#include <QWidget>

namespace vmtr {

// An editable drop-down list with completion. Typing the beginning of an
// item (letter case ignored) selects the first such item and completes the
// text; typing that begins no item, and any deletion, leaves no item
// selected and the text as edited. Change() is emitted when the operator
// selects another item, and at every edit that leaves no item selected.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    TComboBox(QWidget* parent, const QStringList& items);

    int ItemIndex() const { return currentIndex(); }
    // Selects an item, or none for -1 (empty text); emits no Change().
    void SetItemIndex(int index);

signals:
    void Change();

protected:
    // A keyboard's keys reach the box, which hands the typing keys on to its
    // edit line; whether a key deletes is known only here.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnTextEdited(const QString& text);
    void OnActivated(int index);
    void SelectWithoutSignals(int index);

    bool deleting_ = false;  // the key being handled removes characters
    int selected_ = -1;      // the item chosen as last told (or set from the program)
};

// A horizontal progress bar with a single border: a navy bar on white and
// the percentage of the range written on it.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent, int maxValue);
    int Progress() const { return progress_; }
    int MaxValue() const { return maxValue_; }
    void SetProgress(int value);
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int maxValue_;
    int progress_ = 0;
};

// The window's look: Qt's Fusion style with a narrower drop-down button, so
// that a 73-pixel combo box shows its longest item ("инверсная") whole.
class TWindowStyle : public QProxyStyle {
public:
    TWindowStyle();
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
};

}  // namespace vmtr
