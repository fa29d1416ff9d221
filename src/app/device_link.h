// The configurator's line to the device and the runs over it: the port open
// now, programming and reading on the window's timer, and what they tell the
// window. The rest of the configurator (the boxes, the table, the files)
// knows only what it gives the runs and what a reading gives back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/view.h"
#include "image/image.h"
#include "operations/run_report.h"
#include "protocol/runs.h"
#include "protocol/tick_driver.h"
#include "serial/line/line.h"
#include "serial/names/port_address.h"

namespace vmtr {

class DeviceLink final {
public:
    // Opens a port for the runs. Raises SerialLineError when it cannot.
    using OpenLine = std::function<std::unique_ptr<SerialLine>(const PortAddress& address)>;

    // What the runs ask of the rest of the configurator, in the main thread.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The image to program: the window's settings at the first tick of
        // a programming run. Raises when they cannot be encoded.
        virtual DeviceImage ImageToProgram() = 0;
        // A reading run has confirmed the device's image.
        virtual void DeviceRead(const DeviceImage& image) = 0;
    };

    DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Both runs idle, no tick due.
    void Reset();
    // Closes the open port, then opens `address`. Raises SerialLineError; no
    // port is open then, and a run under way ends (the error then says what
    // a programming run left on the device).
    void Open(const PortAddress& address);
    const SerialLine* Port() const { return port_.get(); }

    // Arm a run from offset 0 (again, if one is running). Without an open
    // port the run is refused at once, in the error box, naming the port and
    // why it is not open.
    void StartProgramming();
    void StartReading();
    // The window's timer: one step of each run. Raises what a step met.
    void Tick();

    const DeviceRuns& Runs() const { return runs_; }

private:
    void Arm();
    bool RefusedWithoutPort();
    void OnLost(const SerialLineError& error);
    // `message` (UTF-8), and, when a programming run stopped partway, what
    // it left on the device.
    std::string WithStoppedRun(const std::string& message);

    // Tells the window what the runs came to in the tick just over.
    void TellWhatTheRunsSaid();

    ConfiguratorView& view_;
    const OpenLine openLine_;
    Owner& owner_;
    std::unique_ptr<SerialLine> port_;
    PortAddress wanted_;          // the port last chosen
    std::string notOpenBecause_;  // why it is not open (UTF-8), while it is not
    DeviceRuns runs_;
    RunReport report_;
    TickDriver driver_;
    bool ticking_ = false;  // a tick is scheduled
};

}  // namespace vmtr
