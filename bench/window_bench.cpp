// Prints how long the configurator takes to start its window, to program
// and to read a simulated device (against the protocol's own 64 x 110 ms),
// and the CPU it uses while it sits idle with its port open.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu_time.h"
#include "serial/transfer.h"
#include "sim/simulator.h"
#include "ui/forms.h"

using namespace vmtr;

namespace {


}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    DeviceSimulator device;
    ::setenv("VMTR_COM1", device.Path().c_str(), 1);
    TForm2 form2;

    std::vector<double> startups;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        TForm1 form(form2);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) return 1;
        startups.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(startups.begin(), startups.end());
    std::printf("window start-up (create, open COM1, show): median %.1f ms, max %.1f ms over %zu starts\n",
                startups[startups.size() / 2], startups.back(), startups.size());

    TForm1 form(form2);
    form.show();
    const double protocol = 64 * StepInterval;
    QElapsedTimer clock;
    clock.start();
    form.B_Prog->click();
    if (!QTest::qWaitFor([&] { return Transfer.ProgPos == -1 && device.Packets() == 64; }, 20000)) return 1;
    std::printf("programming run: %lld ms (protocol: 64 x 110 ms = %.0f ms)\n", clock.elapsed(), protocol);

    clock.restart();
    form.B_Uncode->click();
    if (!QTest::qWaitFor([&] { return Transfer.ReadPos == -1; }, 20000) || form2.isVisible()) return 1;
    std::printf("reading run: %lld ms (protocol: %.0f ms)\n", clock.elapsed(), protocol);

    const double before = CpuSeconds();
    QEventLoop idle;  // the application's own loop, not a test helper's polling wait
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = CpuSeconds() - before;
    std::printf("idle configurator (timer ticking, port open): %.1f ms CPU over %d s (%.3f %%)\n", used * 1000,
                idleSeconds, used * 100 / idleSeconds);
}
