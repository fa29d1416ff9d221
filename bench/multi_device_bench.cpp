// Prints how long vmtr-cli takes to program 1, 4 and 16 simulated devices at
// once against the protocol's floor of 64 x 110 ms, the CPU it uses per
// device, and the gaps between packets as the devices see them, on an idle
// machine and with every core busy; then 1 and 16 devices behind Debian's
// ser2net over RFC 2217 (16 ports of one ser2net), the gaps as the devices
// saw them behind it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfgfile/config.h"
#include "protocol/frames.h"
#include "ser2net_helpers.h"
#include "sim/simulator.h"

using namespace vmtr;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr double kFloorSeconds = 64 * StepInterval / 1000.0;

// A simulated device that notes when each programming packet arrives.
struct Device {
    DeviceSimulator sim;
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    Device() {
        sim.SetTrace([this](const std::string& line) {
            if (line.find("  program") == std::string::npos) return;
            std::lock_guard lock(mutex);
            arrivals.push_back(Clock::now());
        });
    }
};

struct Outcome {
    double wallSeconds, cpuSeconds;
    int status;
    std::vector<double> sentGapsMs;     // between packets, as vmtr-cli's trace times them
    std::vector<double> arrivedGapsMs;  // between packets, as the devices received them
    int incomplete;  // devices that did not get all 64 packets
};

// Gaps between the packets of each port in a --trace output: lines
// "PORT  MS ms  +GAP ms -> BYTES".
std::vector<double> SentGaps(const std::string& tracePath) {
    std::ifstream in(tracePath);
    std::map<std::string, std::vector<double>> sent;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string port, ms, unit, gap, gapUnit, direction;
        if (!(words >> port >> ms >> unit >> gap >> gapUnit >> direction) || direction != "->") continue;
        sent[port].push_back(std::stod(ms));
    }
    std::vector<double> gaps;
    for (const auto& [port, times] : sent)
        for (size_t k = 1; k < times.size(); ++k) gaps.push_back(times[k] - times[k - 1]);
    return gaps;
}

// Runs vmtr-cli with `args`, its stderr into `stderrPath`; its wall and CPU
// time and exit status in `out`.
void RunCli(std::vector<std::string> args, const std::string& stderrPath, Outcome& out) {
    args.insert(args.begin(), VMTR_CLI);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("vmtr-cli");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    out.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Programs `devices` simulated devices at once, on their pseudo-terminals,
// or behind ser2net over RFC 2217.
Outcome ProgramAtOnce(int devices, const std::string& cfg, bool overRfc2217 = false) {
    std::vector<std::unique_ptr<Device>> sims;
    for (int k = 0; k < devices; ++k) sims.push_back(std::make_unique<Device>());
    std::vector<Ser2net::Port> served;
    for (const auto& d : sims) served.push_back({d->sim.Path(), true});
    std::unique_ptr<Ser2net> server;
    if (overRfc2217) server = std::make_unique<Ser2net>(served);
    const std::string trace = cfg + ".trace";
    std::vector<std::string> args = {"program", cfg, "--no-verify", "--trace"};
    for (size_t k = 0; k < sims.size(); ++k)
        args.insert(args.end(), {"--port", server ? server->Address(k) : sims[k]->sim.Path()});
    Outcome out{};
    RunCli(args, trace, out);
    for (const auto& d : sims) {
        std::lock_guard lock(d->mutex);
        if (d->arrivals.size() != 64) ++out.incomplete;
        for (size_t k = 1; k < d->arrivals.size(); ++k)
            out.arrivedGapsMs.push_back(
                std::chrono::duration<double, std::milli>(d->arrivals[k] - d->arrivals[k - 1]).count());
    }
    out.sentGapsMs = SentGaps(trace);
    std::filesystem::remove(trace);
    return out;
}

std::string GapFigures(std::vector<double> gaps) {
    if (gaps.empty()) return "none";
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) { return gaps[static_cast<size_t>(q * static_cast<double>(gaps.size() - 1))]; };
    char text[96];
    std::snprintf(text, sizeof text, "min %6.1f  median %6.1f  p99 %6.1f ms", gaps.front(), at(0.5), at(0.99));
    return text;
}

void Print(int devices, const Outcome& o) {
    std::printf("%2d device%s  %6.3f s = %5.3f x floor   CPU %6.3f s = %5.2f %% of a core per device%s\n", devices,
                devices == 1 ? " " : "s", o.wallSeconds, o.wallSeconds / kFloorSeconds, o.cpuSeconds,
                100.0 * o.cpuSeconds / devices / o.wallSeconds,
                o.status == 0 && o.incomplete == 0 ? "" : "   (FAILED: exit status or lost packets)");
    std::printf("            gaps sent     %s\n            gaps received %s\n", GapFigures(o.sentGapsMs).c_str(),
                GapFigures(o.arrivedGapsMs).c_str());
}

// One spinning process per core, until the returned pids are killed.
std::vector<pid_t> BusyLoops() {
    std::vector<pid_t> pids;
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        pids.push_back(pid);
    }
    return pids;
}

}  // namespace

int main() {
    const std::string cfg = (std::filesystem::temp_directory_path() / "vmtr-bench.cfg").string();
    ParamTable params = StartParams();
    params[CodeParam].values.Put(0, "AMI");
    SaveConfig(cfg, params);

    std::printf("vmtr-cli program --no-verify --trace on N simulated devices at once; the protocol's floor is 64 x %d ms = %.2f s\n"
                "gaps sent: between packets, as vmtr-cli's trace times them; gaps received: as the devices see them\n",
                StepInterval, kFloorSeconds);
    for (int devices : {1, 4, 16}) Print(devices, ProgramAtOnce(devices, cfg));

    const std::vector<pid_t> busy = BusyLoops();
    std::printf("with %zu busy loops, one per core\n", busy.size());
    for (int devices : {1, 16}) Print(devices, ProgramAtOnce(devices, cfg));
    for (pid_t pid : busy) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::printf("behind ser2net on 127.0.0.1, over RFC 2217, one ser2net port a device; gaps received: as the devices "
                "saw them behind it\n");
    for (int devices : {1, 16}) Print(devices, ProgramAtOnce(devices, cfg, true));

    // A read takes two readings that must agree, each 64 requests and two
    // ticks more: the last answer is taken at the tick after it, and the
    // line must then stay quiet for a tick.
    Device device;
    const std::string image = cfg + ".img";
    Outcome read{};
    RunCli({"read", image, "--port", device.sim.Path()}, "/dev/null", read);
    std::printf("vmtr-cli read of 1 device: %.3f s = %.3f x the floor of one programming run (two readings of 66 ticks "
                "are %.2f s)%s\n",
                read.wallSeconds, read.wallSeconds / kFloorSeconds, 2 * 66 * StepInterval / 1000.0,
                read.status == 0 ? "" : "   (FAILED)");
    std::filesystem::remove(image);
    std::filesystem::remove(cfg);
}
