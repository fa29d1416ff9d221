// Programming and reading the device: one step per 110 ms tick. Programming
// sends the encoded image in 64 packets of 12 bytes; reading asks for the
// image in 64 requests of 4 bytes, each answered by 8 bytes within a tick.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"
#include "protocol/frames.h"
#include "serial/line/line.h"

namespace vmtr {

// What the runs tell their owner (the window, a tool), in the main thread.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    // Bytes done by the run that moved last: after each packet sent and
    // each answer taken.
    virtual void SetProgress(int bytes) = 0;
    // The request for image offset `offset` got no answer of exactly eight
    // bytes within its tick (`bytesCame` came for it; more than eight for a
    // surplus), or no line is open: the reading run has ended.
    virtual void NoAnswer(int offset, uint32_t bytesCame) = 0;
    // The reading run has ended without a trustworthy image (`why` says
    // why, UTF-8); nothing was decoded.
    virtual void ReadingFailed(const std::string& why) = 0;
    // The reading run's 512 bytes are complete and the line stayed quiet
    // for a whole tick after them.
    virtual void ReadingDone(const DeviceImage& image) = 0;
    // The programming run ended (its line was lost) after `sent` of its
    // packets had gone out, and before the last.
    virtual void ProgrammingStopped(int sent) = 0;
    // Every packet and request, right after it was handed to the line.
    virtual void FrameSent(std::span<const uint8_t> /*frame*/) {}
};

// The programming and reading runs over one line. The main thread alone
// touches them.
class DeviceRuns {
public:
    // Both runs idle.
    void Reset();
    // Arms a programming run from offset 0 (again, if one is running).
    void StartProgramming();
    // Arms a reading run from offset 0 (again, if one is running).
    void StartReading();
    // Ends the programming run, as if it had never begun: nothing was sent.
    void CancelProgramming();
    bool Idle() const { return programOffset_ < 0 && readOffset_ < 0; }

    // The programming run is armed and the next tick sends its first
    // packet: the image to send must be given before it (SetProgramImage).
    bool ProgrammingDue() const { return programOffset_ == 0; }
    // The image a programming run sends, given at its first tick, so that a
    // reading run cannot change bytes it has yet to send.
    void SetProgramImage(const DeviceImage& image) { programImage_ = image; }
    // A programming run has sent some of its packets, not all.
    bool ProgrammingUnderWay() const { return programOffset_ > 0; }
    // Packets the programming run under way (or the last one) has sent.
    int PacketsSent() const { return packetsSent_; }

    // One tick over `line` (null while no port is open): a programming step,
    // then a reading step. A line that has failed takes no step: its loss,
    // on its way, ends the runs (LineLost).
    void Tick(SerialLine* line, RunEvents& events);
    // A batch received from the line.
    void Collect(const std::vector<uint8_t>& data, uint64_t epoch);
    // The line is gone: both runs end; a programming run under way is told
    // as ProgrammingStopped.
    void LineLost(RunEvents& events);

    // What the reading run has collected, and where it stands: the offset of
    // the outstanding or next request (-1: no reading run), and whether
    // exactly one answer has come for the outstanding request.
    int ReadOffset() const { return readOffset_; }
    const DeviceImage& ReadSoFar() const { return readImage_; }
    bool AnswerComplete() const { return answered_; }
    // The offset of the next programming packet; -1: no programming run.
    int ProgramOffset() const { return programOffset_; }

private:
    void ProgrammingStep(SerialLine* line, RunEvents& events);
    void ReadingStep(SerialLine* line, RunEvents& events);
    void TakeAnswer(RunEvents& events);
    void SendRequest(SerialLine& line, RunEvents& events);
    void Confirm(RunEvents& events);

    int32_t programOffset_ = -1;  // offset of the next programming packet; -1: no run
    int packetsSent_ = 0;
    int32_t readOffset_ = -1;     // offset of the outstanding or next request; -1: no run
    // Exactly one answer's worth of bytes has come for the outstanding
    // request (or none is outstanding yet).
    bool answered_ = false;
    std::array<uint8_t, AnswerSize> answer_{};
    // Bytes received for the outstanding request, surplus included: an
    // answer counts only when exactly AnswerSize came before the next tick.
    uint32_t received_ = 0;
    bool requested_ = false;    // a read request is outstanding
    bool confirming_ = false;   // the last answer is taken: the line must stay quiet
    uint64_t requestEpoch_ = 0;  // the line's input epoch when it was sent
    DeviceImage programImage_;
    DeviceImage readImage_;
};

}  // namespace vmtr
