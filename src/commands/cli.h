// vmtr-cli: the configuration core and the device from the command line.
// The program's main (programs/vmtr-cli.cpp) prepares the process and
// hands its arguments here; tests run the same commands in the process.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "os/interrupts.h"

namespace vmtr {

// Where a run of vmtr-cli writes and what stops it.
struct CliContext {
    std::ostream& out;   // results
    std::ostream& err;   // errors, warnings, progress, the trace
    bool errIsTerminal;  // progress redraws one line there, else a line per 10 %
    // Watches for requests to stop while devices are worked on.
    std::function<std::unique_ptr<InterruptWatch>()> watchStops = WatchInterrupts;
};

// Runs vmtr-cli with `arguments` (without the program's name); returns its
// exit status: 0 done, 1 an error or a difference, 2 wrong usage. Every
// failure is said on `err`; nothing is raised.
int RunCli(const std::vector<std::string>& arguments, CliContext& context);

// The exit status once the results are flushed: results that did not reach
// `out` (a full disk, a closed descriptor) are an error, said on `err`,
// since a caller must not take the status for the results.
int StatusOnceWritten(int status, CliContext& context);

}  // namespace vmtr
