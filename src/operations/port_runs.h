// Work on several ports at once, each in a thread of its own with its own
// session and schedule, and what each came to. A request to stop (Ctrl+C,
// SIGTERM, SIGHUP; Ctrl+Break on Windows) ends every run and releases every
// port.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/compare.h"
#include "image/image.h"
#include "operations/port_session.h"
#include "serial/opening.h"
#include "os/interrupts.h"

namespace vmtr {

// What one port's work came to.
struct PortResult {
    // Unchanged: the device held what it was to get, and nothing was sent.
    enum class Outcome { Ok, Unchanged, Differs, Failed };
    std::string port;    // as the user named it
    std::string device;  // what that led to: a device path, a network address
    Outcome outcome = Outcome::Failed;
    // For a person: the result's lines (stdout), and a failure or a warning
    // (stderr, without the program's name).
    std::vector<std::string> lines;
    std::string error;
    bool interrupted = false;  // ended by a request to stop; nothing more is said of it
    // A failure of a file (one that could not be read or written, or whose
    // content no run takes), not of the device or its line.
    bool fileFailed = false;
    // The facts behind them.
    std::optional<DeviceImage> image;  // what was sent, or read
    std::optional<Comparison> comparison;
    std::optional<double> programmedSeconds, verifiedSeconds, readSeconds;
    std::string file, fileSha256;  // a file the work itself wrote (a reading saved), and the SHA-256 of its bytes
    std::string backup;            // where what the device held was saved before it was programmed

    bool Ok() const { return outcome == Outcome::Ok || outcome == Outcome::Unchanged; }
};

struct PortRunsSetup {
    SessionObserver& observer;
    bool trace = false;
    // Watches for requests to stop while the runs go (WatchInterrupts for a
    // program; tests give one they can trigger).
    std::function<std::unique_ptr<InterruptWatch>()> watchStops = WatchInterrupts;
    // A second request while the runs have not ended on the first: the
    // program ends at once.
    std::function<void()> secondStop;
    // How long each port's opening may take (a serial server's lookup,
    // connection, TLS and answers together).
    std::chrono::milliseconds connectTimeout = DefaultConnectTimeout;
};

// Runs `work` on every port at once, each in a thread of its own, on a
// session opened for it. `done` is told each result as soon as its port is
// done and released (in that port's thread, one at a time), a run that a
// request to stop ended too (`interrupted`). A failure that `work` raises
// becomes its result's error (`fileFailed` when it concerns a file).
// Returns the results in the order of `ports`. Raises Interrupted, once
// every run has released its port and been told, when a request to stop
// came.
std::vector<PortResult> RunOnPorts(const std::vector<PortAddress>& ports, const PortRunsSetup& setup,
                                   const std::function<PortResult(PortSession&)>& work,
                                   const std::function<void(const PortResult&)>& done);

}  // namespace vmtr
