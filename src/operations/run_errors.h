// How a run on a device fails, for whoever drives it.
#pragma once

#include <stdexcept>
#include <string>

#include "operations/run_report.h"
#include "os/fileio.h"
#ifndef _WIN32
#include "serial/names/port_settings.h"
#endif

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

// A run whose device did its part but whose file could not be made or
// kept: a reading that cannot be saved as asked.
class FileRunFailure : public RunFailure {
public:
    using RunFailure::RunFailure;
};

// Whether `failure` concerns a file (one that cannot be read or written,
// or holds what no run takes; the COM settings file too) rather than a
// device or its line.
inline bool ConcernsAFile(const std::exception& failure) {
#ifndef _WIN32
    if (dynamic_cast<const PortSettingsError*>(&failure)) return true;
#endif
    return dynamic_cast<const FileRunFailure*>(&failure) || dynamic_cast<const FileError*>(&failure) ||
           dynamic_cast<const NamedFileError*>(&failure) || dynamic_cast<const FileFailure*>(&failure);
}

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
