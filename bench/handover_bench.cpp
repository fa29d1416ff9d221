// Prints the receive path's latency: from a byte written on the far end of a
// pseudo-terminal to the data event running in the main thread, beside a
// plain blocking read on the same kind of line; and the CPU an idle receive
// thread uses.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "serial/comport.h"

using namespace vmtr;
using Clock = std::chrono::steady_clock;

namespace {

struct Pty {
    int master;
    std::string slave;
};

Pty OpenPty() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) || ::unlockpt(master)) throw std::runtime_error("pty");
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    return {master, name};
}

void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    std::printf("%-44s median %7.1f us   p99 %7.1f us   (%zu batches)\n", what, us[us.size() / 2],
                us[us.size() * 99 / 100], us.size());
}


}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    {
        Pty pty = OpenPty();
        ::setenv("VMTR_COM1", pty.slave.c_str(), 1);
        JobQueue mainThread;
        TComPort port(1, 9600, mainThread);
        Clock::time_point arrived;
        bool got = false;
        port.FOnRead = [&](TReadThread&, const std::vector<uint8_t>&) {
            arrived = Clock::now();
            got = true;
        };
        std::vector<double> us;
        const uint8_t byte = 0x5A;
        for (int i = 0; i < batches; ++i) {
            got = false;
            auto sent = Clock::now();
            if (::write(pty.master, &byte, 1) != 1) return 1;
            if (!mainThread.RunUntil([&] { return got; }, 1000)) return 1;
            us.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
        }
        Report("far end -> data event in the main thread", us);
        ::close(pty.master);
    }
    {
        Pty pty = OpenPty();
        int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        std::vector<double> us;
        uint8_t byte = 0x5A;
        for (int i = 0; i < batches; ++i) {
            auto sent = Clock::now();
            if (::write(pty.master, &byte, 1) != 1 || ::read(fd, &byte, 1) != 1) return 1;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        Report("far end -> plain blocking read()", us);
        ::close(fd);
        ::close(pty.master);
    }
    {
        Pty pty = OpenPty();
        ::setenv("VMTR_COM1", pty.slave.c_str(), 1);
        JobQueue mainThread;
        TComPort port(1, 9600, mainThread);
        const double before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double used = CpuSeconds() - before;
        std::printf("idle open port: %.3f ms CPU over %d s (%.4f %%)\n", used * 1000, idleSeconds,
                    used * 100 / idleSeconds);
        ::close(pty.master);
    }
}
