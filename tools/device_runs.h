// vmtr-cli's work on devices: one run per port, each with its own port,
// main-thread queue and 110 ms schedule, all at once; output that several
// runs share; and an end on SIGINT, SIGTERM or SIGHUP (Ctrl+C, Ctrl+Break on
// Windows) that releases every port.
#pragma once

#include <atomic>
#include <span>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.h"
#include "model/params.h"
#include "protocol/runs.h"
#include "serial/open_line.h"

namespace vmtr {

// A run ended by a signal.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// A failure whose text is UTF-8 already (file names, device paths).
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// stdout and stderr for every run of the process. Progress goes to stderr,
// so that stdout holds only results: it redraws one line on a terminal and
// prints a line per 10 % elsewhere.
class Console {
public:
    Console();
    void Out(const std::string& line);  // UTF-8, without the line end
    void Out(const std::vector<std::string>& lines);  // together, no other line between them
    void Err(const std::string& line);
    void Progress(const std::string& port, const std::string& phase, int bytes);
    void ProgressDone(const std::string& port);

private:
    struct Shown {
        std::string port, phase;
        int percent;
    };
    void ClearProgressLine();
    void DrawProgressLine();

    std::mutex mutex_;
    const bool terminal_;
    std::vector<Shown> progress_;  // ports in progress, in the order they began
    bool lineDrawn_ = false;
};

// A programming run that stopped partway (a line lost, a request to stop):
// what it left on the device, for that port's line of the output.
class ProgrammingStopped : public std::runtime_error {
public:
    ProgrammingStopped(const std::string& port, int sent, const std::string& why, bool interrupted)
        : std::runtime_error(port + ": " + ProgrammingStoppedText(sent) + " (" + why + ")"), Interrupted(interrupted) {}
    const bool Interrupted;  // by a request to stop: the process ends as interrupted
};

// One port's runs: programming, reading, in the order the caller asks.
class PortRun final : public RunEvents {
public:
    PortRun(PortAddress address, Console& console, bool trace);
    ~PortRun() override;

    const std::string& Name() const { return address_.name; }
    // Opens the port; raises SerialLineError.
    void Open();
    // Releases the port.
    void Close();
    // Programs `image` and waits until the last packet has left. Returns the
    // programming's own time: from the first packet to the last, as they
    // were handed to the line. Raises ProgrammingStopped when the run stops
    // after its first packet and before its last.
    std::chrono::steady_clock::duration Program(const DeviceImage& image);
    // Reads the device's image once: every answer exactly eight bytes within
    // its tick, and the line quiet for a tick after the last. Raises when the
    // device does not answer. `phase` names the run in the progress.
    DeviceImage ReadOnce(const char* phase = "reading");
    // The device's image as two readings in a row agree on it, byte for
    // byte: the answers carry no address or check, so only a second reading
    // can tell one that a line garbled. Raises when they disagree.
    DeviceImage ReadConfirmed();
    // The device's image, to be compared with `expected`: one reading when
    // it equals `expected`; else a second that must agree with the first
    // before the difference counts.
    DeviceImage ReadToCompare(const DeviceImage& expected, const char* phase);
    // From any thread: ends the run in progress, which then raises Interrupted.
    void Stop();
    // The port's line has failed (lost, or its loss on the way).
    bool LineFailed() const { return port_ && port_->Failed(); }

    // RunEvents
    void SetProgress(int bytes) override;
    void NoAnswer(int offset, uint32_t bytesCame) override;
    void ReadingFailed(const std::string& why) override;
    void ReadingDone(const DeviceImage& image) override;
    void ProgrammingStopped(int sent) override;
    void FrameSent(std::span<const uint8_t> frame) override;

private:
    using Clock = std::chrono::steady_clock;
    void Loop(DeviceRuns& run, const char* phase);
    DeviceImage Agreed(const DeviceImage& first, const DeviceImage& second) const;
    bool WaitUntil(Clock::time_point due);
    void Trace(const char* direction, std::span<const uint8_t> bytes, Clock::time_point now);

    const PortAddress address_;
    Console& console_;
    const bool trace_;
    JobQueue queue_;  // this run's main thread is the one that calls Program and Read
    std::unique_ptr<SerialLine> port_;
    DeviceRuns* current_ = nullptr;  // the runs in progress
    const char* phase_ = "";
    std::atomic<bool> stop_{false};
    // Why the run in progress failed: no proper answer, a line that was
    // lost, answers that came shifted. Empty while it goes well.
    std::string failure_;
    std::optional<DeviceImage> read_;  // the image a reading run confirmed
    std::optional<int> stoppedAfter_;  // packets a programming run sent before its line was lost
    Clock::time_point begun_, lastFrame_;
    TickSchedule schedule_;
};

// What one port's work came to: a success, or a difference or failure told
// in `lines` (stdout) or `error` (stderr).
struct PortOutcome {
    bool ok = false;
    std::vector<std::string> lines;
    std::string error;

    static PortOutcome Done(std::string line) { return {true, {std::move(line)}, {}}; }
    static PortOutcome Differs(std::vector<std::string> lines) { return {false, std::move(lines), {}}; }
};

// Runs `work` on every port at once, each in a thread of its own. SIGINT,
// SIGTERM and SIGHUP stop every run, and Interrupted is raised once all have
// released their ports. Each outcome is printed as soon as its port is done.
// Returns how many ports failed.
int RunOnPorts(const std::vector<PortAddress>& ports, Console& console, bool trace,
               const std::function<PortOutcome(PortRun&)>& work);


}  // namespace vmtr
