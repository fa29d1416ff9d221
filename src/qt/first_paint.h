// Start-up timing for benchmarks, shared by the configurator and the bare
// window it is measured against. With VMTR_EXIT_AFTER_FIRST_PAINT set in the
// environment, the program prints "first-paint-ns N" (N: CLOCK_MONOTONIC in
// nanoseconds) on stderr once its window has been painted for the first
// time, and quits.
#pragma once

#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace vmtr {

class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Runs once this paint and the rest of the frame are done.
            QTimer::singleShot(0, this, [] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "first-paint-ns %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
                QCoreApplication::quit();
            });
        }
        return false;
    }
};

inline void ExitAfterFirstPaintIfAsked(QWidget& window) {
    if (std::getenv("VMTR_EXIT_AFTER_FIRST_PAINT")) window.installEventFilter(new FirstPaintReporter(&window));
}

}  // namespace vmtr
