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
    // Makes `out` take bytes as they are, before a file's bytes or JSON go
    // there (Windows: stdout out of text mode); none needed in a test.
    std::function<void()> rawOutput = nullptr;
};

// Runs vmtr-cli with `arguments` (without the program's name); returns its
// exit status: 0 done (or nothing to do), 1 the device or file differs, 2
// wrong usage, 3 a device or line failed, 4 a file could not be read or
// written; with several ports the highest. Every failure is said on `err`
// (and with --json in one object on `out`); nothing is raised.
int RunCli(const std::vector<std::string>& arguments, CliContext& context);

// The exit status once the results are flushed: results that did not reach
// `out` (a full disk, a closed descriptor) are an output that could not be
// written (4), said on `err`, since a caller must not take the status for
// the results.
int StatusOnceWritten(int status, CliContext& context);

}  // namespace vmtr
