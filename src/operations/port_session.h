// One port's work on its device, for a program without an event loop
// (vmtr-cli): the line, the runs over it at the device's pace (the one tick
// driver), and the readings that count. The thread that calls Program and
// the readings is the line's main thread; Stop may come from any.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "image/image.h"
#include "operations/readings.h"
#include "operations/run_errors.h"
#include "operations/run_report.h"
#include "os/precise_wait.h"
#include "protocol/tick_driver.h"
#include "serial/names/port_address.h"
#include "serial/open_line.h"
#include "serial/opening.h"

namespace vmtr {

// Where a session's progress and trace go (from the session's thread).
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // `bytes` of the image done in `phase` ("programming", "reading", ...).
    virtual void Progress(const std::string& port, const std::string& phase, int bytes) = 0;
    virtual void ProgressDone(const std::string& port) = 0;
    // One frame sent or received, as --trace prints it.
    virtual void Trace(const std::string& line) = 0;
};

class PortSession {
public:
    using Clock = std::chrono::steady_clock;

    // `connectTimeout`: how long the port's opening may take.
    PortSession(PortAddress address, SessionObserver& observer, bool trace,
                std::chrono::milliseconds connectTimeout = DefaultConnectTimeout);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    const PortAddress& Address() const { return address_; }
    const std::string& Name() const { return address_.name; }
    // Opens the port; raises SerialLineError, and Interrupted when Stop
    // came first or while it opened (a serial server's port is let go at
    // once, whatever step its opening is in).
    void Open();
    // Releases the port.
    void Close();
    // From any thread: ends the opening or the run in progress, which then
    // raises Interrupted, and every later one.
    void Stop();
    // The port's line has failed (lost, or its loss on the way).
    bool LineFailed() const;

    // Programs `image` and waits until the last packet has left. Returns the
    // programming's own time: from the first packet to the last, as they
    // were handed to the line. Raises ProgrammingStoppedError when the run
    // stops after its first packet and before its last.
    Clock::duration Program(const DeviceImage& image);
    // Reads the device's image once: every answer exactly eight bytes within
    // its tick, and the line quiet for a tick after the last. Raises
    // RunFailure when the device does not answer. `phase` names the run in
    // the progress.
    DeviceImage ReadOnce(const char* phase = "reading");
    // The device's image as two readings in a row agree on it
    // (ConfirmedReadings). Raises RunFailure when they disagree.
    DeviceImage ReadConfirmed();
    // The device's image, to be compared with `expected` (ReadingsToCompare).
    DeviceImage ReadToCompare(const DeviceImage& expected, const char* phase);

private:
    void Run(DeviceRuns& runs, const char* phase);
    bool WaitUntil(Clock::time_point due);
    void ThrowIfFailed();
    void Trace(const char* direction, std::span<const uint8_t> bytes, Clock::time_point now);

    const PortAddress address_;
    SessionObserver& observer_;
    const bool trace_;
    const std::chrono::milliseconds connectTimeout_;
    const std::shared_ptr<OpeningCancel> cancel_ = std::make_shared<OpeningCancel>();
    JobQueue queue_;  // the session's main thread is the one that calls Program and the readings
    PreciseWait precise_;  // the end of each wait for a tick
    std::unique_ptr<SerialLine> port_;
    DeviceRuns* current_ = nullptr;  // the runs in progress
    const char* phase_ = "";
    std::atomic<bool> stop_{false};
    // Why the run in progress failed: a line that was lost. Empty while it
    // goes well.
    std::string lost_;
    RunReport report_;
    TickDriver driver_;
    std::optional<Clock::time_point> firstSent_, lastSent_;  // the run's first and last frame, as handed to the line
    Clock::time_point begun_, lastFrame_;  // for the trace
};

}  // namespace vmtr
