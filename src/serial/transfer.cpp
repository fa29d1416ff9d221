#include "serial/transfer.h"

#include <exception>

namespace vmtr {

TTransfer Transfer(Params, Image);

void TTransfer::Reset() {
    ProgPos = -1;
    ReadPos = -1;
    Answered = false;
    RxLen = 0;
    requested_ = false;
}

void TTransfer::StartReading() {
    Answered = true;
    ReadPos = 0;
    requested_ = false;  // an answer still on its way belongs to the old run
}

void TTransfer::Tick(TransferHost& host) {
    std::exception_ptr failure;
    try {
        ProgrammingStep(host);
    } catch (...) {
        failure = std::current_exception();
    }
    ReadingStep(host);
    if (failure) std::rethrow_exception(failure);
}

void TTransfer::ProgrammingStep(TransferHost& host) {
    if (ProgPos < 0) return;
    try {
        TComPort* port = host.OpenPort();
        if (!port) throw EComPortError("No port is open");
        if (ProgPos == 0) {
            host.FormToParams();
            ParamsToImage(params_, ProgImage);
            image_ = ProgImage;
        }
        const auto packet = ProgramPacket(ProgImage.Buf.data(), ProgPos);
        TxBuf.assign(packet.begin(), packet.end());
        port->Write(TxBuf);
        host.FrameSent(TxBuf);
    } catch (...) {
        ProgPos = -1;  // the run ends; it is not retried at every tick
        throw;
    }
    ProgPos += StepBytes;
    host.SetProgress(ProgPos);
    if (ProgPos == ImageSize) ProgPos = -1;
}

void TTransfer::ReadingStep(TransferHost& host) {
    if (ReadPos < 0) return;
    TComPort* port = host.OpenPort();
    // Nothing, too little or too much came for the request of the last
    // tick: the device did not answer it.
    if (!Answered || !port) {
        host.ShowNoAnswer();
        ReadPos = -1;
        requested_ = false;
        return;
    }
    if (requested_ && TakeAnswer(host)) return;
    SendRequest(host, *port);
}

// Stores the answer of the last tick's request. Returns true when it was the
// last one: the image is then decoded and the run is over.
bool TTransfer::TakeAnswer(TransferHost& host) {
    requested_ = false;
    std::copy(RxBuf.begin(), RxBuf.end(), ReadImage.Buf.begin() + ReadPos);
    ReadPos += StepBytes;
    host.SetProgress(ReadPos);
    if (ReadPos < ImageSize) return false;
    ReadPos = -1;
    image_ = ReadImage;
    ImageToParams(image_, params_);
    host.ParamsToForm();
    return true;
}

void TTransfer::SendRequest(TransferHost& host, TComPort& port) {
    Answered = false;  // so that a failing write ends the run at the next tick
    const auto request = ReadRequest(ReadPos);
    TxBuf.assign(request.begin(), request.end());
    RxLen = 0;
    // Only bytes read after this point can answer the request.
    requestEpoch_ = port.DiscardInput();
    requested_ = true;
    port.Write(TxBuf);
    host.FrameSent(TxBuf);
}

void TTransfer::Collect(const TReadThread& sender, const std::vector<uint8_t>& data) {
    // Bytes nobody waits for, and late bytes of an earlier request, are dropped.
    if (ReadPos < 0 || !requested_ || sender.BatchEpoch() != requestEpoch_) return;
    for (uint8_t b : data) {
        if (RxLen < AnswerSize) RxBuf[RxLen] = b;
        if (RxLen <= AnswerSize) ++RxLen;  // past the answer, more tells nothing new
    }
    Answered = RxLen == AnswerSize;
}

}  // namespace vmtr
