// The peer of the configurator in the start-up benchmark: the same widget
// tree in plain Qt, with no logic — the same group boxes, labels, editable
// combo boxes with the same items, memo and buttons, at the same places.
// What Qt itself charges for this form. With --bare, an empty window of
// the same size.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cstring>

#include "qt/first_paint.h"

namespace {

// Places a bold label at a point inside its parent. The parent owns the widget and deletes it, so
// the raw new needs no matching delete here or in the other helpers.
void Label(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    // No layout manages these widgets, so the label must take its size from its text, and only
    // after the bold font is set, since bold text is wider.
    label->adjustSize();
    label->move(left, top);
}

// The first item added to the empty box becomes the current one, so each box shows items[0] from
// the start.
void Combo(QWidget* parent, const QStringList& items, QRect geometry) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->addItems(items);
    combo->setGeometry(geometry);
}

QGroupBox* Group(QWidget* parent, const QString& title, QRect geometry) {
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    return group;
}

void Button(QWidget* parent, const QString& text, QRect geometry) { (new QPushButton(text, parent))->setGeometry(geometry); }

// Coordinates are relative to the direct parent, not to the window. Runs before the window is
// shown, so the children appear with it and need no show() of their own.
void BuildForm(QWidget& window) {
    QGroupBox* stream = Group(&window, "Цифровой поток", {8, 8, 217, 161});
    // Each combo box sits 8 pixels above its label's top, which lines up their text: label 20, box
    // 12.
    const struct {
        const char* label;
        int labelTop, left, top;
        QStringList items;
    } rows[] = {
        {"Синхронизация", 20, 112, 12, {"ведомый", "ведущий"}}, {"Чувствительность", 44, 128, 36, {"-10 дБ", "-43 дБ"}},
        {"Кодировка", 68, 88, 60, {"HDB3", "AMI"}},          {"Сигнализация", 92, 104, 84, {"прямая", "инверсная"}},
        {"Заворот потока", 116, 112, 108, {"нет", "да"}},    {"Кварцевый генер.", 140, 128, 132, {"16.384", "12.288"}},
    };
    for (const auto& row : rows) {
        Label(stream, row.label, 8, row.labelTop);
        Combo(stream, row.items, {row.left, row.top, 73, 21});
    }
    QGroupBox* analog = Group(&window, "Аналоговые комплекты", {232, 8, 393, 297});
    // Boxes stand 96 pixels apart; the last starts at 296 and ends at 385, inside the 393-pixel
    // parent.
    for (int group = 0; group < 4; ++group) {
        QGroupBox* box = Group(analog, "АЛ" + QString::number(group), {8 + 96 * group, 16, 89, 217});
        for (int k = 0; k < 8; ++k) {
            // Channel number as two upper-case hex digits: group 1, k 2 gives 10, shown as 0A; the
            // last, 31, is 1F.
            Label(box, QString("%1").arg(group * 8 + k, 2, 16, QChar('0')).toUpper(), 10, 24 + 24 * k);
            Combo(box, {"нет", "ИК", "ВК", "ДКИ"}, {32, 16 + 24 * k, 49, 21});
        }
    }
    const struct {
        const char* caption;
        int left, width;
    } presets[] = {{"ИК", 8, 57}, {"ВК", 72, 57}, {"ИК / ВК", 136, 49}, {"ВК / ИК", 192, 49}, {"ДКИ", 248, 57}, {"нет", 312, 57}};
    for (const auto& p : presets) Button(analog, p.caption, {p.left, 240, p.width, 25});
    QGroupBox* extra = Group(&window, "Дополнительно", {232, 312, 393, 89});
    (new QPlainTextEdit(extra))->setGeometry(8, 16, 377, 65);
    Label(&window, "Подключение", 16, 184);
    Combo(&window, {"COM1", "COM2"}, {104, 176, 73, 21});
    Button(&window, "Прочитать из файла", {8, 256, 145, 25});
    Button(&window, "Записать в файл", {8, 288, 145, 25});
    Button(&window, "Чтение настроек ВМТ-Р", {8, 320, 145, 25});
    Button(&window, "Программирование ВМТ-Р", {8, 352, 145, 25});
    (new QProgressBar(&window))->setGeometry(8, 384, 145, 17);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any widget, and outlives the window, which is declared after it.
    QApplication app(argc, argv);
    QWidget window;
    window.resize(632, 406);
    // Only the first argument counts; strcmp gives 0 on a match, and the argc test keeps it from
    // reading a null argv[1].
    if (!(argc > 1 && !std::strcmp(argv[1], "--bare"))) BuildForm(window);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}
