// A stand-in device on a pseudo-terminal of its own or on a real tty
// (Linux): the device of sim/device.h, served by a thread of its own.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/fd.h"
#include "sim/device.h"

namespace vmtr {

class DeviceSimulator {
public:
    using Memory = SimDevice::Memory;

    // On a new pseudo-terminal; Path() is the end the configurator opens.
    // The terminal is left in whatever mode the configurator sets.
    explicit DeviceSimulator(SimBehaviour behaviour = {});
    // On an existing tty, set up as the device's line: raw, 9600 8N1.
    DeviceSimulator(const std::string& ttyPath, SimBehaviour behaviour);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    const std::string& Path() const { return path_; }

    Memory GetMemory() const { return device_.GetMemory(); }
    void SetMemory(const Memory& memory) { device_.SetMemory(memory); }
    int Packets() const { return device_.Packets(); }
    int Requests() const { return device_.Requests(); }
    void SetTrace(std::function<void(const std::string&)> trace) { device_.SetTrace(std::move(trace)); }

    // Sends bytes nobody asked for, now.
    void SendUnasked(std::vector<uint8_t> bytes);

    // Why the device stopped serving its line by itself ("the line hung
    // up", the system's text for a failure); "" while it serves it.
    std::string LineLost() const;

private:
    void Start();
    void Run();
    std::string Serve();  // until stopped (""), or until the line is lost (why)
    void Wake();          // the device's thread looks at its state again
    void SendDue();
    int PollTimeout() const;

    SimDevice device_;
    std::string path_;
    UniqueFd fd_;        // our end of the line
    UniqueFd keepOpen_;  // the pty's other end, held so it never hangs up
    UniqueFd wake_;
    std::thread thread_;

    mutable std::mutex mutex_;
    bool stop_ = false;
    std::string lost_;  // see LineLost
};

}  // namespace vmtr
