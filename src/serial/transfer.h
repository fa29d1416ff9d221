// Programming and reading the device: one step per 110 ms tick. Programming
// sends the encoded image in 64 packets of 12 bytes; reading asks for the
// image in 64 requests of 4 bytes, each answered by 8 bytes within a tick.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/image.h"
#include "model/params.h"
#include "serial/comport.h"
#include "serial/protocol.h"

namespace vmtr {

// What a run needs from its surroundings: the window, or a tool without one.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    virtual TComPort* OpenPort() = 0;  // nullptr while no port is open
    virtual void FormToParams() = 0;   // settings into the table before encoding
    virtual void ParamsToForm() = 0;   // the table shown after decoding
    virtual void SetProgress(int bytes) = 0;
    virtual void ShowNoAnswer() = 0;
    // Every packet and request, right after it was handed to the port.
    virtual void FrameSent(std::span<const uint8_t> /*frame*/) {}
};

// The state of the programming and reading runs over one port, and the table
// and image they work on. The main thread alone touches it.
class TTransfer {
public:
    TTransfer(ParamTable& params, T_Data& image) : params_(params), image_(image) {}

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

    // The image a programming run sends: encoded at its first tick, so that a
    // reading run cannot change bytes it has yet to send.
    T_Data ProgImage;
    // The image a reading run collects; it becomes the image once complete.
    T_Data ReadImage;

    // Both runs idle.
    void Reset();
    // Arms a programming run from offset 0 (again, if one is running).
    void StartProgramming() { ProgPos = 0; }
    // Arms a reading run from offset 0 (again, if one is running).
    void StartReading();

    // One tick: a programming step, then a reading step. A failing
    // programming step ends its run; the error is raised after the reading
    // step has run.
    void Tick(TransferHost& host);
    // A batch received from the port.
    void Collect(const TReadThread& sender, const std::vector<uint8_t>& data);

private:
    void ProgrammingStep(TransferHost& host);
    void ReadingStep(TransferHost& host);
    bool TakeAnswer(TransferHost& host);
    void SendRequest(TransferHost& host, TComPort& port);

    ParamTable& params_;
    T_Data& image_;
    bool requested_ = false;    // a read request is outstanding
    uint64_t requestEpoch_ = 0;  // the port's input epoch when it was sent
};

// The window's runs, over the process-wide table and image.
extern TTransfer Transfer;

}  // namespace vmtr
