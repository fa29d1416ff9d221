// Prints how long the configurator takes from exec to its first painted
// window, beside the same widget tree in plain Qt built in the same tree
// (what Qt itself charges for this form) and a bare window of the same size.
// All start as new processes, taking turns, in the current folder and in a
// folder of 10,000 files (where a file dialog made at start-up would list
// them all). COM1 is a pseudo-terminal, so that opening it cannot fail.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/fd.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Runs `argv` (found on the PATH) to its end; returns what it wrote on
// stderr, and when it started in `started`. Raises unless it exits 0.
std::string RunToEnd(std::vector<const char*> argv, long long& started) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC)) throw std::runtime_error("pipe");
    vmtr::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    argv.push_back(nullptr);
    started = NowNs();
    pid_t pid;
    const int failed =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (failed) throw std::runtime_error(std::string("cannot start ") + argv[0]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = vmtr::ReadSome(readEnd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    vmtr::RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(argv[0]) + " failed:\n" + text);
    return text;
}

// Starts the program and returns the milliseconds from just before exec to
// the first painted window, which the program reports on stderr.
double StartOnce(const char* program, const char* argument) {
    long long started = 0;
    const std::string text = RunToEnd({program, argument}, started);
    const size_t at = text.find("first-paint-ns ");
    if (at == std::string::npos) throw std::runtime_error(std::string(program) + " did not paint its window:\n" + text);
    return static_cast<double>(std::stoll(text.substr(at + 15)) - started) / 1e6;
}

// The instructions the program runs from exec to its first painted window,
// as valgrind counts them: the same whatever else the machine does.
double Instructions(const char* program, const char* argument) {
    long long started = 0;
    const std::string text =
        RunToEnd({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program, argument}, started);
    const size_t at = text.find("Collected : ");
    if (at == std::string::npos) throw std::runtime_error("valgrind counted nothing:\n" + text);
    return static_cast<double>(std::stoll(text.substr(at + 12)));
}

void CompareInstructions() {
    const double plain = Instructions(VMTR_PLAIN_FORM, nullptr);
    const double config = Instructions(VMTR_CONFIG, nullptr);
    std::printf("instructions to the first painted window (valgrind):\n"
                "  the form in plain Qt   %6.1f M\n"
                "  vmtr-config            %6.1f M   %5.2f x the form in plain Qt\n",
                plain / 1e6, config / 1e6, config / plain);
}

struct Figures {
    double median, p90;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[(ms.size() * 9) / 10]};
}

struct Program {
    const char* name;
    const char* path;
    const char* argument;  // or nullptr
    std::vector<double> ms;
};

void Compare(const char* where, int starts) {
    Program programs[] = {{"the form in plain Qt", VMTR_PLAIN_FORM, nullptr, {}},
                          {"a bare Qt window", VMTR_PLAIN_FORM, "--bare", {}},
                          {"vmtr-config", VMTR_CONFIG, nullptr, {}}};
    for (Program& p : programs) StartOnce(p.path, p.argument);  // into the page cache; not counted
    for (int i = 0; i < starts; ++i)
        for (size_t k = 0; k < std::size(programs); ++k) {
            // Each goes first in turn, which evens out drift between them.
            Program& p = programs[(k + static_cast<size_t>(i)) % std::size(programs)];
            p.ms.push_back(StartOnce(p.path, p.argument));
        }
    std::printf("%s\n", where);
    const double plain = Summarise(programs[0].ms).median;
    for (const Program& p : programs) {
        const Figures f = Summarise(p.ms);
        std::printf("  %-22s median %6.1f ms  p90 %6.1f ms  %5.2f x the form in plain Qt\n", p.name, f.median, f.p90,
                    f.median / plain);
    }
}

// A new folder, removed with what it holds however the benchmark ends.
class TemporaryFolder {
public:
    explicit TemporaryFolder(fs::path path) : path_(std::move(path)) { fs::create_directory(path_); }
    ~TemporaryFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
        if (error) std::fprintf(stderr, "startup_bench: cannot remove %s: %s\n", path_.c_str(), error.message().c_str());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void Run(int starts) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("VMTR_EXIT_AFTER_FIRST_PAINT", "1", 1);
    const vmtr::UniqueFd com1(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!com1.valid() || ::grantpt(com1.get()) || ::unlockpt(com1.get())) throw std::runtime_error("pty");
    ::setenv("VMTR_COM1", ::ptsname(com1.get()), 1);

    std::printf("start-up, exec to the first painted window (%s platform), %d starts each, taking turns:\n",
                std::getenv("QT_QPA_PLATFORM"), starts);
    Compare("in the current folder:", starts);
    CompareInstructions();

    const TemporaryFolder crowded(fs::temp_directory_path() / ("vmtr-startup-" + std::to_string(::getpid())));
    for (int i = 0; i < 10000; ++i) std::ofstream(crowded.Path() / (std::to_string(i) + ".cfg"));
    const fs::path here = fs::current_path();
    fs::current_path(crowded.Path());
    Compare("in a folder of 10,000 files:", starts);
    fs::current_path(here);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Run(argc > 1 ? std::atoi(argv[1]) : 20);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}
