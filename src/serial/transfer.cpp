#include "serial/transfer.h"

#include <exception>

namespace vmtr {

int32_t ProgPos = -1;
int32_t ReadPos = -1;
bool Answered = false;
std::vector<uint8_t> TxBuf;
std::array<uint8_t, AnswerSize> RxBuf{};
uint8_t RxLen = 0;
T_Data ProgImage;
T_Data ReadImage;

namespace {

// The input epoch of the outstanding request's port: only bytes read after
// the request was sent can answer it.
uint64_t RequestEpoch = 0;
// RxLen above AnswerSize marks an answer that brought too many bytes.
constexpr uint8_t SpoiledAnswer = AnswerSize + 1;

void ProgrammingStep(TransferHost& host) {
    if (ProgPos < 0) return;
    try {
        TComPort* port = host.OpenPort();
        if (!port) throw EComPortError("No port is open");
        if (ProgPos == 0) {
            host.FormToParams();
            ParamsToImage(Params, ProgImage);
            Image = ProgImage;
        }
        const auto packet = ProgramPacket(ProgImage.Buf.data(), ProgPos);
        TxBuf.assign(packet.begin(), packet.end());
        port->Write(TxBuf);
    } catch (...) {
        ProgPos = -1;  // the run ends; it is not retried at every tick
        throw;
    }
    ProgPos += StepBytes;
    host.SetProgress(ProgPos);
    if (ProgPos == ImageSize) ProgPos = -1;
}

void ReadingStep(TransferHost& host) {
    if (ReadPos < 0) return;
    TComPort* port = host.OpenPort();
    if (!Answered || !port) {
        host.ShowNoAnswer();
        ReadPos = -1;
        return;
    }
    Answered = false;
    const auto request = ReadRequest(ReadPos);
    TxBuf.assign(request.begin(), request.end());
    RxLen = 0;
    RequestEpoch = port->DiscardInput();
    port->Write(TxBuf);
}

}  // namespace

void ResetTransfer() {
    ProgPos = -1;
    ReadPos = -1;
    Answered = false;
    RxLen = 0;
}

void StartProgramming() { ProgPos = 0; }

void StartReading() {
    Answered = true;
    ReadPos = 0;
}

void TransferTick(TransferHost& host) {
    std::exception_ptr failure;
    try {
        ProgrammingStep(host);
    } catch (...) {
        failure = std::current_exception();
    }
    ReadingStep(host);
    if (failure) std::rethrow_exception(failure);
}

void CollectAnswer(TransferHost& host, const TReadThread& sender, const std::vector<uint8_t>& data) {
    // Bytes nobody waits for, and late bytes of an earlier request, are dropped.
    if (ReadPos < 0 || Answered || sender.BatchEpoch() != RequestEpoch) return;
    if (RxLen + data.size() > static_cast<size_t>(AnswerSize)) {
        // More than an answer: which 8 bytes are the answer cannot be told,
        // so none are; the next tick reports the missing answer.
        RxLen = SpoiledAnswer;
        return;
    }
    for (uint8_t b : data) RxBuf[RxLen++] = b;
    if (RxLen < AnswerSize) return;

    Answered = true;
    std::copy(RxBuf.begin(), RxBuf.end(), ReadImage.Buf.begin() + ReadPos);
    ReadPos += StepBytes;
    host.SetProgress(ReadPos);
    if (ReadPos == ImageSize) {
        ReadPos = -1;
        Image = ReadImage;
        ImageToParams(Image, Params);
        host.ParamsToForm();
    }
}

}  // namespace vmtr
