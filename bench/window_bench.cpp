// Prints how long the window takes to program and to read a simulated
// device, against the protocol's floor measured in the same process: 64
// ticks of a bare 110-ms timer (a reading takes two ticks more: its last
// answer is taken at the tick after it, and the line must then stay quiet
// for a tick). Then the CPU the configurator uses, and how often it wakes,
// while it sits idle with its port open. (Start-up is startup_bench's.)

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cpu_time.h"
#include "protocol/runs.h"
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

// Clicks `button` and returns the clock started at the click: the run's
// first tick comes one whole interval later, as the floor's does.
QElapsedTimer Click(QPushButton* button) {
    QElapsedTimer clock;
    clock.start();
    button->click();
    return clock;
}

// Context switches of the whole process so far: each one a thread that woke.
long WakeUps() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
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
    NoAnswerWindow noAnswer;
    MainWindow form(noAnswer);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;

    std::printf("runs against 64 ticks of a bare %d-ms timer in this process (the protocol's floor):\n",
                StepInterval);
    const double floor = TimerFloor();
    Configurator& rules = form.Rules();
    QElapsedTimer clock = Click(form.Named<QPushButton>("B_Prog"));
    const double programming = WaitUntil(clock, [&] { return rules.Runs().Idle() && device.Packets() == 64; });
    if (programming < 0) return 1;
    Report("programming run:", programming, floor);

    clock = Click(form.Named<QPushButton>("B_Uncode"));
    const double reading = WaitUntil(clock, [&] { return rules.Runs().Idle(); });
    if (reading < 0 || noAnswer.isVisible()) return 1;
    Report("reading run:", reading, floor);

    const double before = CpuSeconds();
    const long wokeBefore = WakeUps();
    QEventLoop idle;  // the application's own loop, not a test helper's polling wait
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = CpuSeconds() - before;
    // The wait's own end is one of them.
    const double perMinute = static_cast<double>(WakeUps() - wokeBefore) * 60 / idleSeconds;
    std::printf("idle configurator (port open, no run): %.1f ms CPU over %d s (%.3f %%), %.0f wake-ups a minute\n",
                used * 1000, idleSeconds, used * 100 / idleSeconds, perMinute);
}
