// vmtr-sim: a stand-in device on a pseudo-terminal or a real tty.
#include "commands/simulator_command.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "os/fileio.h"
#include "image/image.h"
#include "options/options.h"
#include "sim/simulator.h"

namespace vmtr {

namespace {

// Runs a simulated device until a signal or a lost line ends it. RunSimulator turns the arguments
// into Options, builds a DeviceSimulator on the given tty or on a pseudo-terminal, loads its
// memory, makes the link and prints the path, then waits for signals in a loop. Wrong usage
// returns before any of this. Once the link is made, an ordinary end and a caught failure both go
// through RemoveLink, which leaves a link that has since been pointed elsewhere.
constexpr char kUsage[] =
    "Usage: vmtr-sim [options]\n"
    "Stands in for a device: stores programming packets, answers read requests.\n"
    "  --port PATH       use this tty (a null-modem cable) instead of a new pseudo-terminal\n"
    "  --link PATH       make PATH a symbolic link to the pseudo-terminal (VMTR_COM1=PATH)\n"
    "  --image FILE      start with these 512 bytes (default: all 0xFF)\n"
    "  --dump FILE       write the 512 bytes to FILE at exit and on SIGUSR1\n"
    "  --trace           print every frame in hex with a timestamp\n"
    "  --help, --version\n"
    "Misbehaviour:\n"
    "  --silent          answer no read request\n"
    "  --delay MS        answer MS milliseconds late\n"
    "  --pieces N        send each answer in N parts ...\n"
    "  --piece-gap MS    ... MS milliseconds apart\n"
    "  --stop-after N    answer only the first N read requests\n"
    "  --extra N         send N unasked bytes after each answer\n"
    "  --noise MS        send an unasked byte every MS milliseconds\n"
    "Torn frames:\n"
    "  --frame-gap MS    drop a frame whose next byte does not come within MS\n"
    "                    milliseconds (default 50; 0: wait for it for ever)\n";

// An empty string means the option was not given: no port asks for a pseudo-terminal, and no link,
// image or dump skips that step.
struct Options {
    std::string port, link, image, dump;
    bool trace = false;
    SimBehaviour behaviour;
};

// The flag says whether the option takes a value. A new name also needs a branch in ToOptions,
// which passes over names it does not know, and a line in kUsage.
constexpr OptionInfo kOptions[] = {
    {"help", false, 'h'},   {"version", false}, {"port", true},      {"link", true},
    {"image", true},        {"dump", true},     {"trace", false},    {"silent", false},
    {"delay", true},        {"pieces", true},   {"piece-gap", true}, {"stop-after", true},
    {"extra", true},        {"noise", true},    {"frame-gap", true},
};

// Upper limit for counts and milliseconds alike; as a time it is 1000 seconds.
constexpr int kMaxNumber = 1000000;

Options ToOptions(const CommandLine& line) {
    if (!line.operands.empty()) throw UsageError("unexpected operand " + line.operands.front());
    Options o;
    for (const auto& [name, value] : line.options) {
        // Called only in the branches for numbers, so a path is never parsed as one.
        auto number = [&] { return NumberOption(name, value, kMaxNumber); };
        if (name == "port") o.port = value;
        else if (name == "link") o.link = value;
        else if (name == "image") o.image = value;
        else if (name == "dump") o.dump = value;
        else if (name == "trace") o.trace = true;
        else if (name == "silent") o.behaviour.silent = true;
        else if (name == "delay") o.behaviour.delayMs = number();
        else if (name == "pieces") o.behaviour.pieces = number();
        else if (name == "piece-gap") o.behaviour.pieceGapMs = number();
        else if (name == "stop-after") o.behaviour.stopAfter = number();
        else if (name == "extra") o.behaviour.extraBytes = number();
        else if (name == "noise") o.behaviour.noiseMs = number();
        else if (name == "frame-gap") o.behaviour.frameGapMs = number();
    }
    return o;
}

// Runs `work`; a failure it raises names `path` in front of its text.
template <class Work>
decltype(auto) Named(const std::string& path, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        // Whatever the type was, it goes on as a runtime_error, which RunSimulator prints as
        // "path: reason" before it returns 1.
        throw std::runtime_error(path + ": " + e.what());
    }
}

DeviceSimulator::Memory ReadImage(const std::string& path) {
    return Named(path, [&] { return ReadImageFile(path).bytes; });
}

void Dump(const DeviceSimulator& sim, const std::string& path) {
    // One copy serves both iterators below. They also fix the length, so zero bytes do not cut the
    // file short.
    const auto memory = sim.GetMemory();
    Named(path, [&] { ReplaceWholeFile(path, std::string(memory.begin(), memory.end())); });
}

// A link that an earlier simulator left points at a pseudo-terminal.
bool IsSimulatorLink(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow the link, so one whose pseudo-terminal is already gone is
    // still recognised.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return false;
    // rfind from position 0 matches only at the start: "/dev/pts/7" passes, "/tmp/dev/pts/7" does
    // not. A link that cannot be read gives an empty path and so false.
    return std::filesystem::read_symlink(path, error).string().rfind("/dev/pts/", 0) == 0;
}

// Makes `link` point at `target`. Anything at `link` but a simulator's
// link belongs to somebody else and stays.
void MakeLink(const std::string& link, const std::string& target) {
    std::error_code error;
    // A dangling link must count as existing here, or it would stay and make symlink below fail.
    if (std::filesystem::exists(std::filesystem::symlink_status(link, error))) {
        if (!IsSimulatorLink(link))
            throw std::runtime_error(link + " exists and is not a simulator's link; not replacing it");
        ::unlink(link.c_str());
    }
    // symlink does not overwrite: if something has appeared at the path since the check, this
    // fails and leaves it alone.
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error(link + ": cannot make the link: " + std::strerror(errno));
}

// Removes the link only while it still points at this simulator.
void RemoveLink(const std::string& link, const std::string& target) {
    // An empty target means the link was not made by this run, so whatever stands there is left.
    if (link.empty() || target.empty()) return;
    std::error_code error;
    const std::filesystem::path points = std::filesystem::read_symlink(link, error);
    if (!error && points == target) ::unlink(link.c_str());
}

}  // namespace

int RunSimulator(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::vector<std::string> words = {"vmtr-sim"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change from here on. The
    // closing null is not counted in argc, as in main.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    Options options;
    try {
        const CommandLine line = ParseCommandLine(argc, argv.data(), kOptions);
        // Answered before ToOptions, so its check for operands does not get in the way of --help.
        if (AnswerHelpOrVersion(line, "vmtr-sim", kUsage, out)) return 0;
        options = ToOptions(line);
    } catch (const UsageError& e) {
        err << "vmtr-sim: " << e.what() << "\nTry 'vmtr-sim --help'.\n";
        return 2;
    }
    // Declared outside the try block because the handler needs it too.
    std::string linked;  // the pty that options.link points at, once made
    try {
        // The signals are taken by sigtimedwait below, never by the device's thread.
        sigset_t signals;
        sigemptyset(&signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
        // Has to come before the simulator is built, since a new thread inherits the signal mask.
        // Unblocked, these signals would by default end the program before the dump and the
        // removal of the link.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        std::unique_ptr<DeviceSimulator> sim =
            options.port.empty() ? std::make_unique<DeviceSimulator>(options.behaviour)
                                 : std::make_unique<DeviceSimulator>(options.port, options.behaviour);
        if (!options.image.empty()) sim->SetMemory(ReadImage(options.image));
        if (options.trace) sim->SetTrace([&out](const std::string& line) { out << line << std::endl; });
        if (!options.link.empty()) {
            MakeLink(options.link, sim->Path());
            linked = sim->Path();
        }
        // Printed after the image is loaded and the link is made, and flushed, so a program that
        // waits for this line can start at once.
        out << sim->Path() << std::endl;

        // The device's thread ends by itself when its line is lost; the
        // wait looks at it between signals, so that the program does not
        // stay on as a device nobody can reach.
        constexpr timespec Tick{0, 200'000'000};
        std::string lost;
        for (;;) {
            // Gives the signal's number, or -1 with EAGAIN after 200 ms without one, so a lost
            // line is noticed about five times a second.
            const int received = sigtimedwait(&signals, nullptr, &Tick);
            if (received == SIGUSR1) {
                // Without --dump the signal is taken and ignored. A dump that fails here ends the
                // simulator with status 1.
                if (!options.dump.empty()) Dump(*sim, options.dump);
                continue;
            }
            if (received > 0) break;
            // A timeout and an interrupted wait are both ordinary; they lead on to the check of
            // the line.
            if (errno != EAGAIN && errno != EINTR) throw std::system_error(errno, std::generic_category(), "sigtimedwait");
            lost = sim->LineLost();
            if (!lost.empty()) break;
        }
        // Reached after a stop request and after a lost line, so the memory is saved in either
        // case.
        if (!options.dump.empty()) Dump(*sim, options.dump);
        RemoveLink(options.link, linked);
        if (lost.empty()) return 0;
        err << "vmtr-sim: " << sim->Path() << ": " << lost << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "vmtr-sim: " << e.what() << "\n";
        // `linked` is still empty if the failure came before the link was made; then nothing is
        // removed.
        RemoveLink(options.link, linked);
        return 1;
    }
}

}  // namespace vmtr
