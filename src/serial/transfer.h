// Programming and reading the device: one step per 110 ms tick. Programming
// sends the encoded image in 64 packets of 12 bytes; reading asks for the
// image in 64 requests of 4 bytes, each answered by 8 bytes within a tick.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "serial/comport.h"
#include "serial/protocol.h"

namespace vmtr {

// What a run needs from its surroundings: the window, or a tool without one.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    virtual TComPort* OpenPort() = 0;  // nullptr while no port is open
    virtual void FormToParams() = 0;   // settings into Params before encoding
    virtual void ParamsToForm() = 0;   // Params shown after decoding
    virtual void SetProgress(int bytes) = 0;
    virtual void ShowNoAnswer() = 0;
};

// Transfer state; the main thread alone touches it.
extern int32_t ProgPos;   // offset of the next programming packet; -1: no run
extern int32_t ReadPos;   // offset of the outstanding or next request; -1: no run
extern bool Answered;     // the last request has been answered in full
extern std::vector<uint8_t> TxBuf;
extern std::array<uint8_t, AnswerSize> RxBuf;
extern uint8_t RxLen;

// Both runs idle.
void ResetTransfer();
// Arms a programming run from offset 0 (again, if one is running).
void StartProgramming();
// Arms a reading run from offset 0 (again, if one is running).
void StartReading();
// One tick: a programming step, then a reading step. A failing programming
// step ends its run; the error is raised after the reading step has run.
void TransferTick(TransferHost& host);
// A batch received from the port.
void CollectAnswer(TransferHost& host, const TReadThread& sender, const std::vector<uint8_t>& data);

// The image a programming run sends: encoded at its first tick, so that a
// reading run cannot change bytes it has yet to send.
extern T_Data ProgImage;
// The image a reading run collects; it becomes Image once complete.
extern T_Data ReadImage;

}  // namespace vmtr
