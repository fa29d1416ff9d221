#include "protocol/runs.h"

#include <exception>

namespace vmtr {

void TTransfer::Reset() {
    ProgPos = -1;
    ReadPos = -1;
    Answered = false;
    RxLen = 0;
    requested_ = false;
    confirming_ = false;
}

void TTransfer::StartReading() {
    Answered = true;
    ReadPos = 0;
    requested_ = false;  // an answer still on its way belongs to the old run
    confirming_ = false;
}

void TTransfer::Tick(SerialLine* line, TransferEvents& events) {
    std::exception_ptr failure;
    try {
        ProgrammingStep(line, events);
    } catch (...) {
        failure = std::current_exception();
    }
    ReadingStep(line, events);
    if (failure) std::rethrow_exception(failure);
}

void TTransfer::ProgrammingStep(SerialLine* line, TransferEvents& events) {
    if (ProgPos < 0) return;
    try {
        if (!line) throw EComPortError("No port is open");
        const auto packet = ProgramPacket(ProgImage.Buf, ProgPos);
        TxBuf.assign(packet.begin(), packet.end());
        line->Write(TxBuf);
        events.FrameSent(TxBuf);
    } catch (...) {
        ProgPos = -1;  // the run ends; it is not retried at every tick
        throw;
    }
    ProgPos += StepBytes;
    events.SetProgress(ProgPos);
    if (ProgPos == ImageSize) ProgPos = -1;
}

void TTransfer::ReadingStep(SerialLine* line, TransferEvents& events) {
    if (ReadPos < 0) return;
    if (confirming_) return Confirm(events);
    // Nothing, too little or too much came for the request of the last
    // tick: the device did not answer it.
    if (!Answered || !line) {
        events.ShowNoAnswer();  // while ReadPos still names the request
        ReadPos = -1;
        requested_ = false;
        return;
    }
    if (requested_) {
        TakeAnswer(events);
        if (confirming_) return;
    }
    SendRequest(*line, events);
}

// Stores the answer of the last tick's request. After the last one the line
// must stay quiet for a tick before the image counts (Confirm).
void TTransfer::TakeAnswer(TransferEvents& events) {
    requested_ = false;
    std::copy(RxBuf.begin(), RxBuf.end(), ReadImage.Buf.begin() + ReadPos);
    ReadPos += StepBytes;
    events.SetProgress(ReadPos);
    if (ReadPos < ImageSize) return;
    // Bytes of the last request's epoch that come from now on can only be
    // an answer carried over from an earlier request.
    confirming_ = true;
    RxLen = 0;
}

// The tick after the last answer was taken. A byte that came in it is the
// tail of an answer that arrived late: the answers before it were taken one
// byte early, shifted, each still counting eight bytes. Nothing then counts.
void TTransfer::Confirm(TransferEvents& events) {
    confirming_ = false;
    ReadPos = -1;
    if (RxLen == 0) return events.ReadingDone(ReadImage);
    events.ReadingFailed(std::to_string(RxLen) + (RxLen == 1 ? " byte" : " bytes") +
                         " came after the device's last answer: its answers may have been taken shifted, so "
                         "nothing of this reading is used. Check the line and read again.");
}

void TTransfer::SendRequest(SerialLine& line, TransferEvents& events) {
    Answered = false;  // so that a failing write ends the run at the next tick
    const auto request = ReadRequest(ReadPos);
    TxBuf.assign(request.begin(), request.end());
    RxLen = 0;
    // Only bytes read after this point can answer the request.
    requestEpoch_ = line.DiscardInput();
    requested_ = true;
    line.Write(TxBuf);
    events.FrameSent(TxBuf);
}

void TTransfer::Collect(const std::vector<uint8_t>& data, uint64_t epoch) {
    // Bytes nobody waits for, and late bytes of an earlier request, are dropped.
    if (ReadPos < 0 || !(requested_ || confirming_) || epoch != requestEpoch_) return;
    for (uint8_t b : data) {
        if (!confirming_ && RxLen < AnswerSize) RxBuf[RxLen] = b;
        if (RxLen <= AnswerSize) ++RxLen;  // past the answer, more tells nothing new
    }
    if (!confirming_) Answered = RxLen == AnswerSize;
}

}  // namespace vmtr
