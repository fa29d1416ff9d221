// How a run on a device fails, for whoever drives it.
#pragma once

#include <stdexcept>
#include <string>

#include "operations/run_report.h"

namespace vmtr {

// A run ended by a request to stop.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// A run that failed; the text (UTF-8) names the port where it concerns one.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A programming run that stopped partway (a line lost, a request to stop):
// what it left on the device, for that port's line of the output.
class ProgrammingStoppedError : public RunFailure {
public:
    ProgrammingStoppedError(const std::string& port, int sent, const std::string& why, bool interrupted)
        : RunFailure(port + ": " + ProgrammingStoppedText(sent) + " (" + why + ")"), sent(sent), interrupted(interrupted) {}
    const int sent;
    const bool interrupted;  // by a request to stop: the program ends as interrupted
};

}  // namespace vmtr
