// The peer of the configurator in the start-up benchmark: a bare Qt window
// of the same size, nothing else.
#include <QApplication>
#include <QWidget>

#include "ui/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(632, 406);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}
