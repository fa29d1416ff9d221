// Prints how long vmtr-cli takes to program 1, 4 and 16 simulated devices at
// once against the protocol's floor of 64 x 110 ms, the CPU it uses per
// device, and the gaps between packets as the devices see them, on an idle
// machine and with every core busy; then the scale: 1, 16, 64 and 256
// devices behind Debian's ser2net over RFC 2217 (one ser2net port a device),
// vmtr-cli pinned to two cores, with its peak memory, threads and CPU time
// and the gaps as the devices saw them behind ser2net.
//
//   multi_device_bench [--cli-cores LIST] [--rest-cores LIST] [--sizes LIST]
//
// LIST as taskset takes it ("13,14"). vmtr-cli runs on --cli-cores; the
// simulated devices and ser2net on --rest-cores: the same two cores (a
// machine with two, as in CI), or two others (the devices and the serial
// servers are other machines). With any option only the scale runs; without
// options it runs after the rest, on the last two cores this may use, both
// ways when it may use four.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cfgfile/config.h"
#include "protocol/frames.h"
#include "cores.h"
#include "ser2net_helpers.h"
#include "sim/simulator.h"

using namespace vmtr;
using bench::CoresOf;
using bench::LastCores;
using bench::PinnedTo;
using bench::RaiseOpenFiles;
using bench::AllowedCores;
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
    long peakKilobytes = 0;  // vmtr-cli's resident memory at its peak
    int peakThreads = 0;     // the most threads vmtr-cli ran at once
    int peakDescriptors = 0; // the most files it held open at once
    std::vector<double> programmedSeconds;  // each device's first packet to last, as vmtr-cli said
    double firstPacketSpreadMs = 0;  // the latest device's first packet after the earliest's
    double lastPacketSeconds = 0;    // from the start to the last packet any device received
    double ser2netCpuSeconds = 0;    // what ser2net used over the run
    double devicesCpuSeconds = 0;    // what the simulated devices (this process) used over the run
    std::vector<double> sentGapsMs;     // between packets, as vmtr-cli's trace times them
    std::vector<double> arrivedGapsMs;  // between packets, as the devices received them
    std::vector<double> delaysMs;       // each packet's way to its device beyond that device's quickest
    int incomplete;  // devices that did not get all 64 packets
};

// When each port's packets left, in ms, from a --trace output: lines
// "PORT  MS ms  +GAP ms -> BYTES".
std::map<std::string, std::vector<double>> SentTimes(const std::string& tracePath) {
    std::ifstream in(tracePath);
    std::map<std::string, std::vector<double>> sent;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string port, ms, unit, gap, gapUnit, direction;
        if (!(words >> port >> ms >> unit >> gap >> gapUnit >> direction) || direction != "->") continue;
        sent[port].push_back(std::stod(ms));
    }
    return sent;
}

std::vector<double> SentGaps(const std::map<std::string, std::vector<double>>& sent) {
    std::vector<double> gaps;
    for (const auto& [port, times] : sent)
        for (size_t k = 1; k < times.size(); ++k) gaps.push_back(times[k] - times[k - 1]);
    return gaps;
}

// How much longer than its quickest packet each packet of a device took
// from vmtr-cli's trace to the device: what the way between them (the
// kernel, ser2net) adds to a gap or takes from it.
std::vector<double> DelaysBeyondQuickest(const std::vector<double>& sentMs, const std::vector<Clock::time_point>& arrived) {
    if (sentMs.size() != arrived.size() || arrived.empty()) return {};
    std::vector<double> delays;
    for (size_t k = 0; k < arrived.size(); ++k)
        delays.push_back(std::chrono::duration<double, std::milli>(arrived[k] - arrived[0]).count() -
                         (sentMs[k] - sentMs[0]));
    const double quickest = *std::min_element(delays.begin(), delays.end());
    for (double& delay : delays) delay -= quickest;
    return delays;
}

// The threads process `pid` runs now; 0 once it has gone.
int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return 0;
}

// The files process `pid` holds open now.
int DescriptorsOf(pid_t pid) {
    std::error_code ignored;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ignored), end;
         !ignored && it != end; it.increment(ignored))
        ++count;
    return count;
}

// CPU seconds process `pid` has used so far (user and system).
double CpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the name, which may hold spaces
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k == 14 || k == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How vmtr-cli is run: on which cores (taskset's list; "" for any), its
// stdout into which file.
struct CliRun {
    std::string cores;
    std::string stdoutPath = "/dev/null";
    bool normalPriority = false;  // at the system's normal priority, whatever this process has
};

// Runs vmtr-cli with `args`, its stderr into `stderrPath`; its wall and CPU
// time, exit status, peak memory and threads in `out`; returns when it
// started.
Clock::time_point RunCli(std::vector<std::string> args, const std::string& stderrPath, Outcome& out,
                         const CliRun& how = {}) {
    args.insert(args.begin(), VMTR_CLI);
    // taskset sets the affinity and becomes vmtr-cli: the pid, its usage
    // and its threads are vmtr-cli's.
    if (!how.cores.empty()) args.insert(args.begin(), {"/usr/bin/taskset", "-c", how.cores});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, how.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (how.normalPriority) {
        const sched_param normal{};
        posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
        posix_spawnattr_setschedparam(&attributes, &normal);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    }
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Its threads, looked at every 10 ms until it has ended (and before it
    // is waited for, while /proc still shows it).
    std::atomic<bool> ended{false};
    std::thread counting([&] {
        while (!ended) {
            out.peakThreads = std::max(out.peakThreads, ThreadsOf(pid));
            out.peakDescriptors = std::max(out.peakDescriptors, DescriptorsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    ended = true;
    counting.join();
    out.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.peakKilobytes = usage.ru_maxrss;
    out.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return start;
}

// CPU seconds this process has used so far: the simulated devices' threads.
double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each device's programming time in vmtr-cli's result lines:
// "PORT: sent 64 packets of FILE in 6.94 s; not verified: ...".
std::vector<double> ProgrammedSeconds(const std::string& stdoutPath) {
    std::ifstream in(stdoutPath);
    std::vector<double> seconds;
    for (std::string line; std::getline(in, line);) {
        const size_t sent = line.find(": sent 64 packets of ");
        const size_t unit = line.find(" s; not verified");
        const size_t at = line.rfind(" in ", unit);
        if (sent == std::string::npos || unit == std::string::npos || at == std::string::npos) continue;
        seconds.push_back(std::stod(line.substr(at + 4, unit - at - 4)));
    }
    return seconds;
}

// Programs `devices` simulated devices at once, on their pseudo-terminals,
// or behind ser2net over RFC 2217.
Outcome ProgramAtOnce(int devices, const std::string& cfg, bool overRfc2217 = false, CliRun how = {}) {
    std::vector<std::unique_ptr<Device>> sims;
    for (int k = 0; k < devices; ++k) sims.push_back(std::make_unique<Device>());
    std::vector<Ser2net::Port> served;
    for (const auto& d : sims) served.push_back({d->sim.Path(), true});
    std::unique_ptr<Ser2net> server;
    if (overRfc2217) server = std::make_unique<Ser2net>(served);
    const std::string trace = cfg + ".trace";
    how.stdoutPath = cfg + ".out";
    std::vector<std::string> args = {"program", cfg, "--no-verify", "--trace"};
    for (size_t k = 0; k < sims.size(); ++k)
        args.insert(args.end(), {"--port", server ? server->Address(k) : sims[k]->sim.Path()});
    Outcome out{};
    const double ser2netBefore = server ? CpuSecondsOf(server->Pid()) : 0;
    const double devicesBefore = OwnCpuSeconds();
    const Clock::time_point start = RunCli(args, trace, out, how);
    const std::map<std::string, std::vector<double>> sent = SentTimes(trace);
    out.devicesCpuSeconds = OwnCpuSeconds() - devicesBefore;
    if (server) out.ser2netCpuSeconds = CpuSecondsOf(server->Pid()) - ser2netBefore;
    std::vector<Clock::time_point> firsts;
    for (size_t at = 0; at < sims.size(); ++at) {
        const auto& d = sims[at];
        std::lock_guard lock(d->mutex);
        const auto port = sent.find(server ? server->Address(at) : d->sim.Path());
        if (port != sent.end())
            for (double delay : DelaysBeyondQuickest(port->second, d->arrivals)) out.delaysMs.push_back(delay);
        if (d->arrivals.size() != 64) ++out.incomplete;
        if (d->arrivals.empty()) continue;
        firsts.push_back(d->arrivals.front());
        out.lastPacketSeconds =
            std::max(out.lastPacketSeconds, std::chrono::duration<double>(d->arrivals.back() - start).count());
        for (size_t k = 1; k < d->arrivals.size(); ++k)
            out.arrivedGapsMs.push_back(
                std::chrono::duration<double, std::milli>(d->arrivals[k] - d->arrivals[k - 1]).count());
    }
    if (!firsts.empty()) {
        const auto [earliest, latest] = std::minmax_element(firsts.begin(), firsts.end());
        out.firstPacketSpreadMs = std::chrono::duration<double, std::milli>(*latest - *earliest).count();
    }
    out.sentGapsMs = SentGaps(sent);
    out.programmedSeconds = ProgrammedSeconds(how.stdoutPath);
    std::filesystem::remove(trace);
    std::filesystem::remove(how.stdoutPath);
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

// Runs this thread, and so the threads and processes it starts from now on,
// at a real-time priority (SCHED_FIFO), and back when this goes: the
// simulated devices and ser2net then see each packet as soon as it comes,
// whatever else the cores run.
class RealTime {
public:
    RealTime() {
        ::pthread_getschedparam(::pthread_self(), &policy_, &param_);
        const sched_param high{.sched_priority = 10};
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &high) != 0) {
            std::fprintf(stderr, "a real-time priority needs root (CAP_SYS_NICE)\n");
            std::exit(1);
        }
    }
    ~RealTime() { ::pthread_setschedparam(::pthread_self(), policy_, &param_); }
    RealTime(const RealTime&) = delete;
    RealTime& operator=(const RealTime&) = delete;

private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

size_t GapsUnder(const std::vector<double>& gaps, double ms) {
    return static_cast<size_t>(std::count_if(gaps.begin(), gaps.end(), [ms](double gap) { return gap < ms; }));
}

void PrintScale(int devices, const Outcome& o) {
    const double floor = kFloorSeconds;
    double slowest = 0;
    for (double seconds : o.programmedSeconds) slowest = std::max(slowest, seconds);
    std::printf("%3d device%s %6.3f s = %5.3f x floor; last packet %6.3f s after the start; first packets %6.1f ms "
                "apart; each device's programming at most %.2f s%s\n",
                devices, devices == 1 ? " " : "s", o.wallSeconds, o.wallSeconds / floor, o.lastPacketSeconds,
                o.firstPacketSpreadMs, slowest,
                o.status == 0 && o.incomplete == 0 ? "" : "   (FAILED: exit status or lost packets)");
    std::printf("            vmtr-cli: CPU %6.3f s (%4.1f %% of one core), peak memory %6.1f MB, %d threads, "
                "%d open files at most\n",
                o.cpuSeconds, 100.0 * o.cpuSeconds / o.wallSeconds, static_cast<double>(o.peakKilobytes) / 1024.0,
                o.peakThreads, o.peakDescriptors);
    std::printf("            ser2net CPU %6.3f s, the simulated devices' CPU %6.3f s\n", o.ser2netCpuSeconds,
                o.devicesCpuSeconds);
    std::printf("            gaps received %s; under 110 ms: %zu of %zu\n", GapFigures(o.arrivedGapsMs).c_str(),
                GapsUnder(o.arrivedGapsMs, 110.0), o.arrivedGapsMs.size());
    std::printf("            gaps sent     %s; under 110 ms: %zu (the trace counts in tenths of a ms)\n",
                GapFigures(o.sentGapsMs).c_str(), GapsUnder(o.sentGapsMs, 109.95));
    std::printf("            a packet's way to its device beyond its device's quickest: %s\n",
                GapFigures(o.delaysMs).c_str());
    std::fflush(stdout);
}

struct ScaleSetup {
    std::string cliCores, restCores;
    std::vector<int> sizes = {1, 16, 64, 256};
    bool direct = false;           // the devices on their pseudo-terminals, no ser2net
    bool realtimeDevices = false;  // the devices and ser2net at a real-time priority
};

// 1, 16, 64 and 256 devices behind ser2net over RFC 2217, vmtr-cli on
// its cores, the devices and ser2net on theirs.
void Scale(const std::string& cfg, const ScaleSetup& setup) {
    std::printf("%s; vmtr-cli on cores %s, the devices%s on %s%s%s\n",
                setup.direct ? "on their pseudo-terminals, no ser2net"
                             : "behind ser2net on 127.0.0.1, over RFC 2217, one ser2net port a device",
                setup.cliCores.c_str(), setup.direct ? "" : " and ser2net", setup.restCores.c_str(),
                setup.cliCores == setup.restCores ? " (the same two: a machine with two cores)" : "",
                setup.realtimeDevices ? ", the devices at a real-time priority" : "");
    PinnedTo pinned(setup.restCores);
    std::optional<RealTime> realtime;
    if (setup.realtimeDevices) realtime.emplace();
    for (int devices : setup.sizes) {
        RaiseOpenFiles(devices);
        PrintScale(devices, ProgramAtOnce(devices, cfg, !setup.direct,
                                          CliRun{.cores = setup.cliCores, .normalPriority = setup.realtimeDevices}));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ScaleSetup asked;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const bool valued = option == "--cli-cores" || option == "--rest-cores" || option == "--sizes";
        if (valued && k + 1 < argc) {
            const std::string value = argv[++k];
            if (option == "--cli-cores") asked.cliCores = value;
            else if (option == "--rest-cores") asked.restCores = value;
            else asked.sizes = CoresOf(value);
        } else if (option == "--direct") {
            asked.direct = true;
        } else if (option == "--realtime-devices") {
            asked.realtimeDevices = true;
        } else {
            std::fprintf(stderr, "usage: multi_device_bench [--cli-cores LIST] [--rest-cores LIST] [--sizes LIST] "
                                 "[--direct] [--realtime-devices]\n");
            return 2;
        }
    }

    // vmtr-cli's journal records every run: in a folder of the benchmark's
    // own, never the user's.
    const std::filesystem::path state = std::filesystem::temp_directory_path() / ("vmtr-bench-state-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    struct Removed {
        std::filesystem::path folder;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{state};
    const std::string cfg = (std::filesystem::temp_directory_path() / "vmtr-bench.cfg").string();
    ParamTable params = StartParams();
    params[CodeParam].values.Put(0, "AMI");
    SaveConfig(cfg, params);
    if (argc > 1) {
        const std::string last2 = LastCores(2);
        if (asked.cliCores.empty()) asked.cliCores = asked.restCores.empty() ? last2 : asked.restCores;
        if (asked.restCores.empty()) asked.restCores = asked.cliCores;
        Scale(cfg, asked);
        std::filesystem::remove(cfg);
        return 0;
    }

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

    // The scale: both ways on four cores, on the last two alone otherwise.
    std::printf("vmtr-cli program --no-verify --trace behind ser2net: gaps received are as the devices saw them behind "
                "it; gaps sent as vmtr-cli's trace times them\n");
    const std::string last2 = LastCores(2);
    if (AllowedCores().size() >= 4) {
        const std::string last4 = LastCores(4);
        Scale(cfg, {.cliCores = last2, .restCores = last4.substr(0, last4.size() - last2.size() - 1)});
    }
    Scale(cfg, {.cliCores = last2, .restCores = last2});
    std::filesystem::remove(cfg);
}
