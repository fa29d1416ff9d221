// Programming and reading the device: one step per 110 ms tick. Programming
// sends the encoded image in 64 packets of 12 bytes; reading asks for the
// image in 64 requests of 4 bytes, each answered by 8 bytes within a tick.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"
#include "serial/line.h"
#include "protocol/frames.h"

namespace vmtr {

// What the runs tell their owner (the window, a tool), in the main thread.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    // Bytes done by the run that moved last: after each packet sent and
    // each answer taken.
    virtual void SetProgress(int bytes) = 0;
    // A request got no answer of exactly eight bytes within its tick (or no
    // line is open): the reading run has ended.
    virtual void ShowNoAnswer() = 0;
    // The reading run has ended without a trustworthy image (`why` says
    // why, UTF-8); nothing was decoded.
    virtual void ReadingFailed(const std::string& why) = 0;
    // The reading run's 512 bytes are complete and the line stayed quiet
    // for a whole tick after them.
    virtual void ReadingDone(const T_Data& image) = 0;
    // Every packet and request, right after it was handed to the line.
    virtual void FrameSent(std::span<const uint8_t> /*frame*/) {}
};

// The state of the programming and reading runs over one line. The main
// thread alone touches it.
class TTransfer {
public:
    int32_t ProgPos = -1;  // offset of the next programming packet; -1: no run
    int32_t ReadPos = -1;  // offset of the outstanding or next request; -1: no run
    // Exactly one answer's worth of bytes has come for the outstanding
    // request (or none is outstanding yet).
    bool Answered = false;
    std::vector<uint8_t> TxBuf;
    std::array<uint8_t, AnswerSize> RxBuf{};
    // Bytes received for the outstanding request, surplus included: an
    // answer counts only when exactly AnswerSize came before the next tick.
    uint32_t RxLen = 0;

    // The image a programming run sends, given at its first tick, so that a
    // reading run cannot change bytes it has yet to send.
    T_Data ProgImage;
    // The image a reading run collects.
    T_Data ReadImage;

    // Both runs idle.
    void Reset();
    // Arms a programming run from offset 0 (again, if one is running).
    void StartProgramming() { ProgPos = 0; }
    // Arms a reading run from offset 0 (again, if one is running).
    void StartReading();
    // Ends the programming run.
    void StopProgramming() { ProgPos = -1; }
    bool Idle() const { return ProgPos < 0 && ReadPos < 0; }

    // The programming run is armed and the next tick sends its first
    // packet: the image to send must be given before it (SetProgramImage).
    bool ProgrammingDue() const { return ProgPos == 0; }
    void SetProgramImage(const T_Data& image) { ProgImage = image; }

    // One tick over `line` (null while no port is open): a programming step,
    // then a reading step. A failing programming step ends its run; its
    // error is raised after the reading step has run.
    void Tick(SerialLine* line, TransferEvents& events);
    // A batch received from the line.
    void Collect(const std::vector<uint8_t>& data, uint64_t epoch);

private:
    void ProgrammingStep(SerialLine* line, TransferEvents& events);
    void ReadingStep(SerialLine* line, TransferEvents& events);
    void TakeAnswer(TransferEvents& events);
    void SendRequest(SerialLine& line, TransferEvents& events);
    void Confirm(TransferEvents& events);

    bool requested_ = false;    // a read request is outstanding
    bool confirming_ = false;   // the last answer is taken: the line must stay quiet
    uint64_t requestEpoch_ = 0;  // the line's input epoch when it was sent
};

// Ticks come a whole interval apart, counted from when each began its
// work on the line (its first frame handed to the line; its start when it
// sent none): a tick that comes late, or a frame that leaves late, is never
// made up by a shorter gap on the line, which the device may not take. The
// window's timer and the command-line tool both follow it.
class TickSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Interval{StepInterval};

    // A tick starts now.
    void Begin(Clock::time_point now = Clock::now()) {
        began_ = now;
        sent_ = false;
    }
    // The tick handed a frame to the line.
    void FrameSent(Clock::time_point now = Clock::now()) {
        if (sent_) return;
        began_ = now;
        sent_ = true;
    }
    // When the next tick is due.
    Clock::time_point NextDue() const { return began_ + Interval; }

private:
    Clock::time_point began_;
    bool sent_ = false;
};

}  // namespace vmtr
