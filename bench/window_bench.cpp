// Prints how long the window takes to program and to read a simulated
// device, against the protocol's floor measured in the same process: 64
// ticks of a bare 110-ms timer. Then the CPU the configurator uses while it
// sits idle with its port open. (Start-up is startup_bench's.)

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cpu_time.h"
#include "serial/transfer.h"
#include "sim/simulator.h"
#include "qt/application.h"
#include "qt/forms.h"

using namespace vmtr;

namespace {

// Runs the event loop until `done` holds, looking every millisecond;
// returns the milliseconds from `start` until then, or -1 after 20 s.
double WaitUntil(const QElapsedTimer& start, const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
        if (start.elapsed() > 20000) loop.exit(1);
    });
    poll.start(1);
    if (loop.exec() != 0) return -1;
    return static_cast<double>(start.nsecsElapsed()) / 1e6;
}

// The floor: 64 ticks of a bare timer of the window's interval.
double TimerFloor() {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(StepInterval);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    timer.start();
    return WaitUntil(clock, [&] { return ticks == 64; });
}

// Clicks `button` right after a tick of the window's timer, so that the run
// it arms starts one whole interval later, as the floor does, and returns
// the clock started at the click.
QElapsedTimer ClickAfterTick(TForm1& form, QPushButton* button) {
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(
        form.Timer1, &QTimer::timeout, &loop,
        [&] {
            clock.start();
            button->click();
            loop.quit();
        },
        Qt::SingleShotConnection);
    loop.exec();
    return clock;
}

void Report(const char* what, double ms, double floor) {
    std::printf("%-18s %7.0f ms   floor %7.0f ms   %+6.0f ms (%.3f x)\n", what, ms, floor, ms - floor, ms / floor);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    SetUpApplication(app);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    DeviceSimulator device;
    ::setenv("VMTR_COM1", device.Path().c_str(), 1);
    TForm2 form2;
    TForm1 form(form2);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;

    std::printf("runs against 64 ticks of a bare %d-ms timer in this process (the protocol's floor):\n",
                StepInterval);
    const double floor = TimerFloor();
    QElapsedTimer clock = ClickAfterTick(form, form.B_Prog);
    const double programming = WaitUntil(clock, [&] { return Transfer.ProgPos == -1 && device.Packets() == 64; });
    if (programming < 0) return 1;
    Report("programming run:", programming, floor);

    clock = ClickAfterTick(form, form.B_Uncode);
    const double reading = WaitUntil(clock, [] { return Transfer.ReadPos == -1; });
    if (reading < 0 || form2.isVisible()) return 1;
    Report("reading run:", reading, floor);

    const double before = CpuSeconds();
    QEventLoop idle;  // the application's own loop, not a test helper's polling wait
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = CpuSeconds() - before;
    std::printf("idle configurator (timer ticking, port open): %.1f ms CPU over %d s (%.3f %%)\n", used * 1000,
                idleSeconds, used * 100 / idleSeconds);
}
