// What the runs tell their owner, kept for it to act on once a tick is
// over (the window and vmtr-cli alike), and the sentences that tell an
// operator what a run came to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "image/image.h"
#include "protocol/runs.h"

namespace vmtr {

// A request for image offset `offset` that got no answer of exactly eight
// bytes within its tick: `bytesCame` came for it (more than eight: a
// surplus).
struct MissingAnswer {
    int offset;
    uint32_t bytesCame;
};

class RunReport final : public RunEvents {
public:
    // Told at once, as the runs go: the bytes done by the run that moved
    // last, and every frame sent, right after it was handed to the line.
    std::function<void(int bytes)> onProgress;
    std::function<void(std::span<const uint8_t> frame)> onFrame;

    // What the runs came to since the owner last looked (Take*).
    std::optional<MissingAnswer> noAnswer;
    std::optional<std::string> readingFailed;  // why, UTF-8
    std::optional<DeviceImage> read;           // a reading's confirmed image
    std::optional<int> stoppedAfter;           // packets a programming run sent before its line went

    void SetProgress(int bytes) override;
    void NoAnswer(int offset, uint32_t bytesCame) override;
    void ReadingFailed(const std::string& why) override;
    void ReadingDone(const DeviceImage& image) override;
    void ProgrammingStopped(int sent) override;
    void FrameSent(std::span<const uint8_t> frame) override;
};

// "No answer from the device on COM1 at offset 0" (": 3 of its 8 bytes
// came", ": more than its 8 bytes came").
std::string NoAnswerText(const std::string& port, const MissingAnswer& missing);

// What a programming run that stopped after `sent` packets has left on the
// device, for a person: "programming stopped after 27 of 64 packets: the
// device now holds part of the new setup; program it again". For 0 packets
// sent the device holds what it held: "programming stopped before its first
// packet: the device holds its old setup"; with all of them handed to the
// line, the last may not have reached the device.
std::string ProgrammingStoppedText(int sent);

// Two readings of one device that disagree: "COM1: two readings of the
// device differ at byte offsets 3, 40-47: the line garbles what it
// carries. ..."
std::string GarbledText(const std::string& port, const DeviceImage& first, const DeviceImage& second);

}  // namespace vmtr
