// A drag source of the tests' own, for dragging a file onto a window on a
// display (xdotool moves a pointer but cannot start a drag): a small window
// at the place given that, pressed with the mouse, drags FILE as a file
// manager drags one (its URL and its path as text), prints what the drop
// target did with it, and ends.
//   drag_source FILE X Y [Qt's options]
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <cstdio>

namespace {

class Source : public QLabel {
public:
    explicit Source(const QString& file) : QLabel(file), file_(file) {
        setWindowTitle("drag source");
        setMargin(20);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file_)});
        data->setText(file_);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::LinkAction);
        std::printf("drop %s\n", done == Qt::IgnoreAction ? "refused" : "taken");
        std::fflush(stdout);
        QApplication::quit();
    }

private:
    const QString file_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: drag_source FILE X Y [Qt's options]\n");
        return 2;
    }
    Source source(QString::fromLocal8Bit(argv[1]));
    source.move(std::atoi(argv[2]), std::atoi(argv[3]));
    source.resize(200, 60);
    source.show();
    return app.exec();
}
