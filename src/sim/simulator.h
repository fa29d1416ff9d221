// A stand-in for the device: holds the 512 image bytes at device addresses
// 0x7000..0x71FF, stores programming packets and answers read requests, on a
// pseudo-terminal of its own or on a real tty. It can misbehave on demand.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/fd.h"

namespace vmtr {

struct SimBehaviour {
    bool silent = false;  // store packets, answer nothing
    int delayMs = 0;      // answer this late
    int pieces = 1;       // send each answer in this many parts ...
    int pieceGapMs = 0;   // ... this far apart
    int stopAfter = -1;   // answer only the first N requests (-1: all)
    int extraBytes = 0;   // unasked bytes sent after each answer
    int noiseMs = 0;      // an unasked byte every N ms (0: none)
};

class DeviceSimulator {
public:
    using Memory = std::array<uint8_t, 512>;

    // On a new pseudo-terminal; Path() is the end the configurator opens.
    // The terminal is left in whatever mode the configurator sets.
    explicit DeviceSimulator(SimBehaviour behaviour = {});
    // On an existing tty, set up as the device's line: raw, 9600 8N1.
    DeviceSimulator(const std::string& ttyPath, SimBehaviour behaviour);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    const std::string& Path() const { return path_; }

    Memory GetMemory() const;
    void SetMemory(const Memory& memory);
    int Packets() const;   // programming packets stored
    int Requests() const;  // read requests received (answered or not)

    // Receives one line per frame, byte or sent answer, with a timestamp.
    void SetTrace(std::function<void(const std::string&)> trace);

    // Sends bytes nobody asked for, now.
    void SendUnasked(std::vector<uint8_t> bytes);

    // Why the device stopped serving its line by itself ("the line hung
    // up", the system's text for a failure); "" while it serves it.
    std::string LineLost() const;

private:
    using Clock = std::chrono::steady_clock;
    void Start();
    void Run();
    std::string Serve();  // until stopped (""), or until the line is lost (why)
    void Wake();  // the device's thread looks at its state again
    void Feed(uint8_t byte);
    void HandleFrame();
    void Schedule(Clock::time_point at, std::vector<uint8_t> bytes);
    void SendDue();
    void Trace(const std::string& direction, const std::vector<uint8_t>& bytes, const std::string& note);
    int PollTimeout() const;

    SimBehaviour behaviour_;
    std::string path_;
    UniqueFd fd_;        // our end of the line
    UniqueFd keepOpen_;  // the pty's other end, held so it never hangs up
    UniqueFd wake_;
    std::thread thread_;
    bool stop_ = false;

    mutable std::mutex mutex_;
    Memory memory_;
    int packets_ = 0;
    int requests_ = 0;
    std::function<void(const std::string&)> trace_;
    std::multimap<Clock::time_point, std::vector<uint8_t>> outbox_;
    std::string lost_;  // see LineLost
    Clock::time_point nextNoise_;

    std::vector<uint8_t> frame_;  // bytes of the frame being received
};

}  // namespace vmtr
