#include "protocol/runs.h"

#include <exception>

namespace vmtr {

void DeviceRuns::Reset() {
    programOffset_ = -1;
    readOffset_ = -1;
    answered_ = false;
    received_ = 0;
    requested_ = false;
    confirming_ = false;
}

void DeviceRuns::StartProgramming() {
    programOffset_ = 0;
    packetsSent_ = 0;
}

void DeviceRuns::CancelProgramming() {
    programOffset_ = -1;
    packetsSent_ = 0;
}

void DeviceRuns::StartReading() {
    answered_ = true;
    readOffset_ = 0;
    requested_ = false;  // an answer still on its way belongs to the old run
    confirming_ = false;
}

void DeviceRuns::LineLost(RunEvents& events) {
    const bool stopped = ProgrammingUnderWay();
    Reset();
    if (stopped) events.ProgrammingStopped(packetsSent_);
}

void DeviceRuns::Tick(SerialLine* line, RunEvents& events) {
    // Nothing written to a failed line would leave, and no answer could
    // come: the report of its loss ends the runs and says how far they got.
    if (line && line->Failed()) return;
    std::exception_ptr failure;
    try {
        ProgrammingStep(line, events);
    } catch (...) {
        failure = std::current_exception();
    }
    ReadingStep(line, events);
    if (failure) std::rethrow_exception(failure);
}

void DeviceRuns::ProgrammingStep(SerialLine* line, RunEvents& events) {
    if (programOffset_ < 0) return;
    try {
        if (!line) throw SerialLineError("No port is open");
        const auto packet = ProgramPacket(programImage_.bytes, programOffset_);
        line->Write(packet);
        events.FrameSent(packet);
    } catch (...) {
        programOffset_ = -1;  // the run ends; it is not retried at every tick
        throw;
    }
    ++packetsSent_;
    programOffset_ += StepBytes;
    events.SetProgress(programOffset_);
    if (programOffset_ == ImageSize) programOffset_ = -1;
}

void DeviceRuns::ReadingStep(SerialLine* line, RunEvents& events) {
    if (readOffset_ < 0) return;
    if (confirming_) return Confirm(events);
    // Nothing, too little or too much came for the request of the last
    // tick: the device did not answer it.
    if (!answered_ || !line) {
        const int offset = readOffset_;
        readOffset_ = -1;
        requested_ = false;
        events.NoAnswer(offset, received_);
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
void DeviceRuns::TakeAnswer(RunEvents& events) {
    requested_ = false;
    std::copy(answer_.begin(), answer_.end(), readImage_.bytes.begin() + readOffset_);
    readOffset_ += StepBytes;
    events.SetProgress(readOffset_);
    if (readOffset_ < ImageSize) return;
    // Bytes of the last request's epoch that come from now on can only be
    // an answer carried over from an earlier request.
    confirming_ = true;
    received_ = 0;
}

// The tick after the last answer was taken. A byte that came in it is the
// tail of an answer that arrived late: the answers before it were taken one
// byte early, shifted, each still counting eight bytes. Nothing then counts.
void DeviceRuns::Confirm(RunEvents& events) {
    confirming_ = false;
    readOffset_ = -1;
    if (received_ == 0) return events.ReadingDone(readImage_);
    events.ReadingFailed(std::to_string(received_) + (received_ == 1 ? " byte" : " bytes") +
                         " came after the device's last answer: its answers may have been taken shifted, so "
                         "nothing of this reading is used. Check the line and read again.");
}

void DeviceRuns::SendRequest(SerialLine& line, RunEvents& events) {
    answered_ = false;  // so that a request that goes nowhere ends the run at the next tick
    const auto request = ReadRequest(readOffset_);
    received_ = 0;
    // Only bytes read after this point can answer the request.
    requestEpoch_ = line.DiscardInput();
    requested_ = true;
    line.Write(request);
    events.FrameSent(request);
}

void DeviceRuns::Collect(const std::vector<uint8_t>& data, uint64_t epoch) {
    // Bytes nobody waits for, and late bytes of an earlier request, are dropped.
    if (readOffset_ < 0 || !(requested_ || confirming_) || epoch != requestEpoch_) return;
    for (uint8_t b : data) {
        if (!confirming_ && received_ < AnswerSize) answer_[received_] = b;
        if (received_ <= AnswerSize) ++received_;  // past the answer, more tells nothing new
    }
    if (!confirming_) answered_ = received_ == AnswerSize;
}

}  // namespace vmtr
