/*
 * Passes progress and sent frames straight to the owner's callbacks, and keeps the outcomes of
 * runs in optional fields until the owner looks at them. Each field holds one outcome, so a later
 * one of the same kind replaces it. The free functions turn such outcomes into sentences and touch
 * no report.
 */
#include "operations/run_report.h"

#include "image/compare.h"
#include "protocol/frames.h"

namespace vmtr {

void RunReport::SetProgress(int bytes) {
    // Calling an empty std::function throws, so an owner that sets no callback is simply not told.
    if (onProgress) onProgress(bytes);
}

void RunReport::NoAnswer(int offset, uint32_t bytesCame) { noAnswer = MissingAnswer{offset, bytesCame}; }

void RunReport::ReadingFailed(const std::string& why) { readingFailed = why; }

// Keeps a copy, so the caller's image may change or go afterwards.
void RunReport::ReadingDone(const DeviceImage& image) { read = image; }

void RunReport::ProgrammingStopped(int sent) { stoppedAfter = sent; }

void RunReport::FrameSent(std::span<const uint8_t> frame) {
    if (onFrame) onFrame(frame);
}

std::string NoAnswerText(const std::string& port, const MissingAnswer& missing) {
    std::string text = "No answer from the device on " + port + " at offset " + std::to_string(missing.offset);
    // With AnswerSize 8, 3 bytes give "3 of its 8 bytes came" and 9 the surplus text; 0 adds
    // nothing.
    if (missing.bytesCame > AnswerSize)
        text += ": more than its " + std::to_string(AnswerSize) + " bytes came";
    else if (missing.bytesCame > 0)
        text += ": " + std::to_string(missing.bytesCame) + " of its " + std::to_string(AnswerSize) + " bytes came";
    return text;
}

std::string ProgrammingStoppedText(int sent) {
    if (sent <= 0) return "programming stopped before its first packet: the device holds its old setup";
    if (sent >= PacketCount)
        return "programming stopped as its last packets were leaving: the device may hold part of the new setup; "
               "program it again";
    return "programming stopped after " + std::to_string(sent) + " of " + std::to_string(PacketCount) +
           " packets: the device now holds part of the new setup; program it again";
}

std::string GarbledText(const std::string& port, const DeviceImage& first, const DeviceImage& second) {
    return port + ": two readings of the device differ at byte offsets " + OffsetsText(DifferingBytes(first, second)) +
           ": the line garbles what it carries. Check the cable, its plugs and any other program on the line, "
           "and try again";
}

}  // namespace vmtr
