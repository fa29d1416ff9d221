// The configurator's line to the device and the runs over it: the port open
// now, programming and reading on the window's timer, and what they tell the
// window. The rest of the configurator (the boxes, the table, the files)
// knows only what it gives the runs and what a reading gives back.
#pragma once

#include <functional>
#include <memory>

#include "app/view.h"
#include "image/image.h"
#include "serial/line.h"
#include "serial/ports.h"
#include "protocol/runs.h"

namespace vmtr {

class DeviceLink final : private TransferEvents {
public:
    // Opens a port for the runs. Raises EComPortError when it cannot.
    using OpenLine = std::function<std::unique_ptr<SerialLine>(const PortAddress& address)>;

    // What the runs ask of the rest of the configurator, in the main thread.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The image to program: the window's settings at the first tick of
        // a programming run. Raises when they cannot be encoded.
        virtual T_Data ImageToProgram() = 0;
        // A reading run has confirmed the device's image.
        virtual void DeviceRead(const T_Data& image) = 0;
    };

    DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Both runs idle, no tick due.
    void Reset();
    // Closes the open port, then opens `address`. Raises EComPortError; no
    // port is open then.
    void Open(const PortAddress& address);
    const SerialLine* Port() const { return port_.get(); }

    // Arm a run from offset 0 (again, if one is running).
    void StartProgramming();
    void StartReading();
    // The window's timer: one step of each run. Raises what a step met.
    void Tick();

    const TTransfer& Runs() const { return runs_; }

private:
    void Arm();
    void OnLost(const EComPortError& error);

    // TransferEvents
    void FrameSent(std::span<const uint8_t> frame) override;
    void SetProgress(int bytes) override;
    void ShowNoAnswer() override;
    void ReadingFailed(const std::string& why) override;
    void ReadingDone(const T_Data& image) override;

    ConfiguratorView& view_;
    const OpenLine openLine_;
    Owner& owner_;
    std::unique_ptr<SerialLine> port_;
    TTransfer runs_;
    TickSchedule schedule_;
    bool ticking_ = false;  // a tick is scheduled
};

}  // namespace vmtr
