// The peer of the configurator in the start-up benchmark: the same widget
// tree in plain Qt, with no logic, built from the same layout — the same
// group boxes, labels, editable combo boxes with the same items, memo and
// buttons, at the same places.
// What Qt itself charges for this form. With --bare, an empty window of
// the same size.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <vector>

#include "app/layout.h"

#include "qt/first_paint.h"

namespace {

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QWidget* Make(const vmtr::Control& c, QWidget* parent) {
    switch (c.kind) {
        case vmtr::ControlKind::Group: return new QGroupBox(Text(c.caption), parent);
        case vmtr::ControlKind::Label: {
            auto* label = new QLabel(Text(c.caption), parent);
            QFont bold = label->font();
            bold.setBold(c.bold);
            label->setFont(bold);
            label->adjustSize();
            return label;
        }
        case vmtr::ControlKind::Box: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            for (const std::string& item : c.items) combo->addItem(Text(item));
            combo->setCurrentIndex(c.startItem);
            return combo;
        }
        case vmtr::ControlKind::Button: return new QPushButton(Text(c.caption), parent);
        case vmtr::ControlKind::Memo: return new QPlainTextEdit(parent);
        case vmtr::ControlKind::Gauge: return new QProgressBar(parent);
        case vmtr::ControlKind::Edit: return new QLineEdit(parent);
    }
    return nullptr;
}

// The configurator's main window from its layout, each control where it
// stands, a label as its text.
void BuildForm(QWidget& window) {
    const vmtr::WindowLayout& layout = vmtr::MainWindowLayout();
    std::vector<QWidget*> made;
    for (const vmtr::Control& c : layout.controls) {
        QWidget* widget = Make(c, c.parent < 0 ? &window : made[static_cast<size_t>(c.parent)]);
        if (c.kind == vmtr::ControlKind::Label)
            widget->move(c.at.left, c.at.top);
        else
            widget->setGeometry(c.at.left, c.at.top, c.at.width, c.at.height);
        if (!c.visible) widget->hide();
        if (!c.enabled) widget->setEnabled(false);
        made.push_back(widget);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(vmtr::MainWindowLayout().at.width, vmtr::MainWindowLayout().at.height);
    if (!(argc > 1 && !std::strcmp(argv[1], "--bare"))) BuildForm(window);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}
