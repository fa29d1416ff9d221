// Prints the receive path's latency: from a byte written on the far end of a
// pseudo-terminal to the data event running in the main thread, through the
// tools' JobQueue and through the window's Qt hand-over, beside a plain
// blocking read on the same kind of line. After a warm-up the paths take
// turns sample by sample, so that each sees the machine in the same state.
// Then the CPU an idle receive thread uses.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "os/fd.h"
#include "serial/local/serial_port.h"

#ifdef VMTR_BENCH_QT
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "qt/forms.h"
#endif

using namespace vmtr;
using Clock = std::chrono::steady_clock;

namespace {

struct Pty {
    UniqueFd master;
    std::string slave;
};

Pty OpenPty() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) || ::unlockpt(master.get())) throw std::runtime_error("pty");
    char name[128];
    ::ptsname_r(master.get(), name, sizeof name);
    return {std::move(master), name};
}

const uint8_t kByte = 0x5A;

// One way of receiving a byte; Sample() sends one and returns the
// microseconds until the receiving side had it.
class Path {
public:
    explicit Path(const char* name) : name(name) {}
    virtual ~Path() = default;
    virtual double Sample() = 0;
    const char* name;
    std::vector<double> us;
};

double Since(Clock::time_point sent, Clock::time_point arrived) {
    return std::chrono::duration<double, std::micro>(arrived - sent).count();
}

// The port's receive thread hands each batch to a main thread that waits
// in JobQueue, as vmtr-cli does.
class JobQueuePath : public Path {
public:
    JobQueuePath() : Path("far end -> data event (JobQueue)") {
        ::setenv("VMTR_COM1", pty_.slave.c_str(), 1);
        port_ = std::make_unique<SerialPort>(1, 9600, queue_);
        port_->onRead = [this](const std::vector<uint8_t>&, uint64_t) {
            arrived_ = Clock::now();
            got_ = true;
        };
    }
    double Sample() override {
        got_ = false;
        const auto sent = Clock::now();
        if (WriteSome(pty_.master.get(), &kByte, 1) != 1) throw std::runtime_error("write");
        if (!queue_.RunUntil([&] { return got_; }, 1000)) throw std::runtime_error("no data event");
        return Since(sent, arrived_);
    }

private:
    Pty pty_ = OpenPty();
    JobQueue queue_;
    std::unique_ptr<SerialPort> port_;
    Clock::time_point arrived_;
    bool got_ = false;
};

#ifdef VMTR_BENCH_QT
// The same through the window's hand-over: a queued call into a Qt event
// loop.
class QtPath : public Path {
public:
    QtPath() : Path("far end -> data event (window, Qt)") {
        ::setenv("VMTR_COM2", pty_.slave.c_str(), 1);
        port_ = std::make_unique<SerialPort>(2, 9600, queue_);
        port_->onRead = [this](const std::vector<uint8_t>&, uint64_t) {
            arrived_ = Clock::now();
            loop_->quit();
        };
    }
    double Sample() override {
        QEventLoop loop;
        loop_ = &loop;
        QTimer::singleShot(1000, &loop, [&] { loop.exit(1); });
        const auto sent = Clock::now();
        if (WriteSome(pty_.master.get(), &kByte, 1) != 1) throw std::runtime_error("write");
        if (loop.exec() != 0) throw std::runtime_error("no data event");
        return Since(sent, arrived_);
    }

private:
    Pty pty_ = OpenPty();
    QObject context_;
    QtMainThreadQueue queue_{&context_};
    std::unique_ptr<SerialPort> port_;
    QEventLoop* loop_ = nullptr;
    Clock::time_point arrived_;
};
#endif

// A raw blocking read() on the line, the floor for any receive path.
class PlainReadPath : public Path {
public:
    PlainReadPath() : Path("far end -> plain blocking read()") {
        fd_.reset(::open(pty_.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios tio{};
        ::tcgetattr(fd_.get(), &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_.get(), TCSANOW, &tio);
    }
    double Sample() override {
        uint8_t byte = kByte;
        const auto sent = Clock::now();
        if (WriteSome(pty_.master.get(), &byte, 1) != 1 || ReadSome(fd_.get(), &byte, 1) != 1)
            throw std::runtime_error("plain read");
        return Since(sent, Clock::now());
    }

private:
    Pty pty_ = OpenPty();
    UniqueFd fd_;
};

double Percentile(const std::vector<double>& sorted, int percent) {
    return sorted[sorted.size() * static_cast<size_t>(percent) / 100];
}

void Report(std::vector<double> us, const char* what, double floorMedian) {
    std::sort(us.begin(), us.end());
    const double median = Percentile(us, 50);
    std::printf("%-38s median %7.1f us  p90 %7.1f us  p99 %7.1f us", what, median, Percentile(us, 90),
                Percentile(us, 99));
    if (floorMedian > 0) std::printf("  (plain read + %.1f us)", median - floorMedian);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int warmUp = 200;
#ifdef VMTR_BENCH_QT
    QCoreApplication app(argc, argv);
#endif
    {
        std::vector<std::unique_ptr<Path>> paths;
        paths.push_back(std::make_unique<PlainReadPath>());
        paths.push_back(std::make_unique<JobQueuePath>());
#ifdef VMTR_BENCH_QT
        paths.push_back(std::make_unique<QtPath>());
#endif
        for (int round = 0; round < warmUp + samples; ++round)
            for (size_t k = 0; k < paths.size(); ++k) {
                // Each path in turn goes first, so that none is favoured.
                Path& path = *paths[(k + static_cast<size_t>(round)) % paths.size()];
                const double us = path.Sample();
                if (round >= warmUp) path.us.push_back(us);
            }
        std::printf("one byte, %d samples per path after %d warm-up rounds, taking turns:\n", samples, warmUp);
        std::vector<double> plain = paths[0]->us;
        std::sort(plain.begin(), plain.end());
        for (const auto& path : paths) Report(path->us, path->name, path == paths[0] ? 0 : Percentile(plain, 50));
    }
    {
        Pty pty = OpenPty();
        ::setenv("VMTR_COM1", pty.slave.c_str(), 1);
        JobQueue mainThread;
        SerialPort port(1, 9600, mainThread);
        const double before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double used = CpuSeconds() - before;
        std::printf("idle open port: %.3f ms CPU over %d s (%.4f %%)\n", used * 1000, idleSeconds,
                    used * 100 / idleSeconds);
    }
}
