// The configurator's line to the device and the runs over it: the port open
// now (opened off the main thread), programming and reading on the window's
// timer, the reading back that verifies a programming, and what they tell
// the window (the gauge, the status line, the error boxes). The rest of the
// configurator (the boxes, the table, the files) knows only what it gives
// the runs and what they give back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/port_opening.h"
#include "app/view.h"
#include "image/image.h"
#include "journal/journal.h"
#include "operations/readings.h"
#include "operations/run_report.h"
#include "protocol/runs.h"
#include "protocol/tick_driver.h"
#include "serial/line/line.h"
#include "serial/names/port_address.h"

namespace vmtr {

class DeviceLink final {
public:
    // Opens a port for the runs. Raises SerialLineError when it cannot.
    using OpenLine = PortOpening::OpenLine;

    // What the runs ask of the rest of the configurator, in the main thread.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The image to program: the window's settings at the first tick of
        // a programming run. Raises when they cannot be encoded.
        virtual DeviceImage ImageToProgram() = 0;
        // A reading run has confirmed the device's image.
        virtual void DeviceRead(const DeviceImage& image) = 0;
        // The device holds what the last programming run sent, as reading
        // it back has shown.
        virtual void DeviceProgrammed() = 0;
        // `address`, asked for by Open, is open now.
        virtual void PortOpened(const PortAddress& address) = 0;
    };

    // With `mainThread`, ports open on a thread of their own and their
    // outcome comes through it; without, in place (tests).
    DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner, MainThreadQueue* mainThread);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Both runs idle, no tick due.
    void Reset();
    // Closes the open port and starts opening `address`, abandoning an
    // attempt under way; the status line says so meanwhile. A run under
    // way waits for it and goes on over the new port; a port that does not
    // open is said in the error box (with what a programming run left on
    // the device), and no port is open then. The verification of a
    // programming ends: it would read another line.
    void Open(const PortAddress& address);
    // Abandons the attempt under way (Escape in the port choice); no port
    // is open then. Nothing when none is under way.
    void AbandonOpening();
    // An attempt to open a port is under way: no port counts as open.
    bool Opening() const { return opening_.UnderWay(); }
    const SerialLine* Port() const { return port_.get(); }
    // The port last asked for.
    const PortAddress& Wanted() const { return wanted_; }

    // Arm a run from offset 0 (again, if one is running). Refused at once,
    // in the error box, while the device is being verified, while no port
    // is open (naming the port and why) and while one is being opened.
    void StartProgramming();
    void StartReading();
    // Whether a run would be refused now; when it would, says why as
    // Start* would.
    bool RefusesRuns();
    // The window's timer: one step of each run. Raises what a step met.
    void Tick();

    const DeviceRuns& Runs() const { return runs_; }
    // The device is being read back to verify the programming just done.
    bool Verifying() const { return verifying_.has_value(); }

    // Each programming (with its reading back) and each reading is kept in
    // `journal` (none: not kept), with `file` as the file the window held,
    // when it held one unchanged. A journal that cannot be written is said
    // once, on the status line; the runs go on.
    void KeepJournal(Journal* journal) { journal_ = journal; }
    void SetFileHeld(std::string file) { fileHeld_ = std::move(file); }

private:
    // The reading back of a programming run's image, and what it has read.
    struct Verification {
        DeviceImage sent;
        ReadingsToCompare readings;
    };

    void Opened(PortOpening::Outcome outcome);
    void OnLost(const SerialLineError& error);
    // `message` (UTF-8), and, when a programming run stopped partway, what
    // it left on the device.
    std::string WithStoppedRun(const std::string& message);
    // The runs end for want of a line (`why`): the gauge and the status
    // line say where they stopped. False when none was under way.
    bool RunsStopped(const std::string& why);
    void Schedule(std::optional<TickDriver::Clock::time_point> next);
    void ProgrammingDone();
    void StartVerifying();
    void ReadingEnded();
    void Verified(const DeviceImage& reading);
    void NotVerified(const std::string& why);
    // The end of a run: the status line says `what`, then the time of day
    // and the port, and the journal keeps it (`command` "program" or
    // "read", `result` "ok", "differs", "failed"; `image` sent or read;
    // no `command`: the device was not touched, and nothing is kept).
    void Outcome(const std::string& what, const char* command, const char* result,
                 const DeviceImage* image = nullptr);
    const std::string& PortName() const { return wanted_.name; }

    // Tells the window what the runs came to in the tick just over.
    void TellWhatTheRunsSaid();

    ConfiguratorView& view_;
    Owner& owner_;
    PortOpening opening_;
    std::unique_ptr<SerialLine> port_;
    PortAddress wanted_;          // the port last chosen
    std::string notOpenBecause_;  // why it is not open (UTF-8), while it is not
    std::string cutShort_;        // "; COM1: записано, но не проверено": the port change ended a verification
    DeviceRuns runs_;
    RunReport report_;
    TickDriver driver_;
    bool ticking_ = false;  // a tick is scheduled
    // The programming run under way (armed or sending), whose image is
    // verified once its last packet has gone.
    std::optional<DeviceImage> programming_;
    std::optional<Verification> pending_;    // waits for the operator's reading to end
    std::optional<Verification> verifying_;  // the reading run is the verification's
    Journal* journal_ = nullptr;
    std::string fileHeld_;
};

// The time of day, "14:32:05".
std::string TimeOfDay();

}  // namespace vmtr
