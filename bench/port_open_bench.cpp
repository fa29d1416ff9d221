// How long the window stays without a repaint once Enter is pressed on a
// serial server's address typed into "Подключение", and how long until the
// outcome (the error box naming the address) comes. Prints figures,
// asserts nothing:
//   port_open_bench [ADDRESS]
// Without ADDRESS it listens on 127.0.0.1 itself, accepting and never
// speaking (a serial server that hangs). bench/port_open.sh also runs it in
// a network namespace whose name server never answers, with a name to look
// up.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qt/application.h"
#include "qt/forms.h"
#include "silent_server.h"

using namespace vmtr;

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("VMTR_COM1", "/nonexistent/com1", 1);  // no device: the window opens without a port
    ::setenv("VMTR_COM2", "/nonexistent/com2", 1);
    QApplication app(argc, argv);
    SetUpApplication(app);
    std::vector<QString> errors;
    ErrorBox = [&](const QString&, const QString& text) { errors.push_back(text); };
    std::optional<SilentServer> server;
    std::string address;
    if (argc > 1) {
        address = argv[1];
    } else {
        server.emplace();
        address = server->Address();
    }
    NoAnswerWindow noAnswer;
    MainWindow form(noAnswer);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::qWait(200);

    EditableBox* port = form.Box(box::Connect);
    port->setFocus();
    port->lineEdit()->selectAll();
    QTest::keyClicks(port, QString::fromStdString(address));
    QTest::qWait(100);
    errors.clear();  // what the window said before Enter
    PaintCounter counter;
    form.installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(port, Qt::Key_Return);  // as the keyboard delivers it, in this thread
    const double handled = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const int before = counter.paints;
    form.update();  // a repaint asked for at once after the key
    QEventLoop loop;
    QTimer poll;
    double repainted = -1, outcome = -1;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (repainted < 0 && counter.paints > before) repainted = now;
        if (outcome < 0 && !errors.empty()) outcome = now;
        if ((repainted >= 0 && outcome >= 0) || now > 30000) loop.quit();
    });
    poll.start(1);
    loop.exec();
    std::printf("address %s\n", address.c_str());
    std::printf("Enter handled (the key's handler returned) after %8.1f ms\n", handled);
    std::printf("first repaint after Enter              %8.1f ms\n", repainted);
    std::printf("outcome (error box) after Enter        %8.1f ms: %s\n", outcome,
                errors.empty() ? "(none within 30 s)" : errors.front().toStdString().c_str());
    return 0;
}
