// The device's side of the line, as a stand-in ВМТ-Р behaves: it holds the
// 512 image bytes at device addresses 0x7000..0x71FF, stores programming
// packets and answers read requests, and can misbehave on demand. Standard
// C++ only: whatever carries the bytes (a pseudo-terminal, a line inside
// the program) feeds it what it receives and sends what falls due.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"

namespace vmtr {

struct SimBehaviour {
    bool silent = false;  // store packets, answer nothing
    int delayMs = 0;      // answer this late
    int pieces = 1;       // send each answer in this many parts ...
    int pieceGapMs = 0;   // ... this far apart
    int stopAfter = -1;   // answer only the first N requests (-1: all)
    int extraBytes = 0;   // unasked bytes sent after each answer
    int noiseMs = 0;      // an unasked byte every N ms (0: none)
    // A frame whose next byte does not come within this many ms is torn
    // and dropped (0: a frame waits for its bytes for ever). Less than a
    // tick: a pty or a serial server hands bytes on when the scheduler
    // runs, not at 9600 baud, but never a tick late.
    int frameGapMs = 50;
};

// Thread-safe: the carrier's thread feeds and drains it while others look.
class SimDevice {
public:
    using Clock = std::chrono::steady_clock;
    using Memory = std::array<uint8_t, ImageSize>;

    explicit SimDevice(SimBehaviour behaviour = {});

    Memory GetMemory() const;
    void SetMemory(const Memory& memory);
    int Packets() const;   // programming packets stored
    int Requests() const;  // read requests received (answered or not)

    // Receives one line per frame, byte or sent answer, with a timestamp.
    void SetTrace(std::function<void(const std::string&)> trace);

    // Bytes the device reads from the line, one after another, which came
    // at `at`.
    void Receive(std::span<const uint8_t> bytes, Clock::time_point at = Clock::now());
    // Bytes nobody asked for, to be sent now.
    void SendUnasked(std::vector<uint8_t> bytes);
    // What is due to be sent by `now`, in order, each batch as it goes out.
    std::vector<std::vector<uint8_t>> TakeDue(Clock::time_point now = Clock::now());
    // When the next bytes fall due; Clock::time_point::max() when none will.
    Clock::time_point NextDue() const;

private:
    void Feed(uint8_t byte, Clock::time_point at);
    void HandleFrame();
    void Trace(const std::string& direction, const std::vector<uint8_t>& bytes, const std::string& note);

    const SimBehaviour behaviour_;
    mutable std::mutex mutex_;
    Memory memory_;
    int packets_ = 0;
    int requests_ = 0;
    std::function<void(const std::string&)> trace_;
    std::multimap<Clock::time_point, std::vector<uint8_t>> outbox_;
    Clock::time_point nextNoise_;
    std::vector<uint8_t> frame_;  // bytes of the frame being received ...
    Clock::time_point lastByte_;  // ... and when the last of them came
};

}  // namespace vmtr
