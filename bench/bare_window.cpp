// The peer of the configurator in the start-up benchmark: a bare Qt window
// of the same size, nothing else; with --label, one line of text on it, to
// show what drawing any text costs (Qt then loads its font database).
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#include "qt/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(632, 406);
    if (argc > 1 && !std::strcmp(argv[1], "--label")) (new QLabel("Конфигуратор ВМТ-Р версия 2.0", &window))->move(8, 8);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}
