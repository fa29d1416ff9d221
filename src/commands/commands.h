// vmtr-cli's commands as its dispatcher (cli.cpp) runs them, and what they
// share: the files they read and write, the ports they are given.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cfgfile/config.h"
#include "commands/cli.h"
#include "commands/console.h"
#include "image/compare.h"
#include "image/image.h"
#include "model/params.h"
#include "operations/port_runs.h"
#include "options/options.h"
#include "serial/names/port_address.h"

namespace vmtr::commands {

using Clock = std::chrono::steady_clock;

// One command's run: its options, its operands and where it writes.
struct Invocation {
    const CommandLine& line;
    const std::vector<std::string>& operands;
    CliContext& context;
};

// The commands: each returns the exit status (0 done, 1 a difference or
// a failure), and raises UsageError for wrong usage and any failure it
// cannot go on from.
int Encode(const Invocation& run);
int Decode(const Invocation& run);
int Show(const Invocation& run);
int Diff(const Invocation& run);
int Program(const Invocation& run);
int Read(const Invocation& run);
int Verify(const Invocation& run);
int Ports(const Invocation& run);

// `diff`'s operand that stands for the device on --port.
inline constexpr char DeviceOperand[] = "device";

// "6.94 s".
std::string Seconds(Clock::duration took);
std::string Seconds(Clock::time_point since);

// The image a file stands for: a .cfg file (complete, applied to the
// start-up settings) encoded, or an image file as it stands. Failures name
// the file.
DeviceImage ImageOfFile(const std::string& path);
// The settings a file gives: a .cfg file applied to the start-up settings,
// or an image decoded into them.
ParamTable ReadConfiguration(const std::string& path);

// The lines that tell a difference: a heading, then one indented line each.
std::vector<std::string> DifferenceLines(const std::string& heading, const Comparison& comparison,
                                         const std::string& nameA, const std::string& nameB);

// The devices named by --port, COM1 when none is; UsageError for a name
// that is no port and for two names of one device.
std::vector<PortAddress> PortsOf(const CommandLine& line);

// Runs `work` on `ports` at once, printing each port's result as it comes
// (Console); returns the results.
std::vector<PortResult> RunOnDevices(const Invocation& run, Console& console, const std::vector<PortAddress>& ports,
                                     const std::function<PortResult(PortSession&)>& work);

// After a command on several ports, one line for all of them: "all 2
// devices `done` in 7.05 s`after`", or how many failed. Returns the exit
// status.
int Finish(Console& console, const std::vector<PortResult>& results, const std::string& done, Clock::time_point began,
           const std::string& after = "");

}  // namespace vmtr::commands
