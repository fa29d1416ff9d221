// The wire format between the configurator and the device: programming
// packets, read requests and their 8-byte answers, addressed from 0x7000.
#pragma once

#include <array>
#include <cstdint>

namespace vmtr {

// The line: 9600 baud, 8 data bits, no parity, one stop bit.
inline constexpr int BaudRate = 9600;

inline constexpr uint8_t FrameStart = 0xEE;
inline constexpr uint8_t ProgramCommand = 0x82;
inline constexpr uint8_t ReadCommand = 0x02;
inline constexpr int ImageAddress = 0x7000;  // device address of image offset 0
inline constexpr int StepBytes = 8;          // image bytes per packet or answer
inline constexpr int ProgramPacketSize = 4 + StepBytes;
inline constexpr int ReadRequestSize = 4;
inline constexpr int AnswerSize = StepBytes;
inline constexpr int StepInterval = 110;  // ms between steps; an answer is due within one

// The 12-byte packet that programs image[offset .. offset+7].
inline std::array<uint8_t, ProgramPacketSize> ProgramPacket(const uint8_t* image, int offset) {
    const int address = ImageAddress + offset;
    std::array<uint8_t, ProgramPacketSize> packet = {FrameStart, ProgramCommand,
                                                     static_cast<uint8_t>(address >> 8),
                                                     static_cast<uint8_t>(address & 0xFF)};
    for (int k = 0; k < StepBytes; ++k) packet[4 + k] = image[offset + k];
    return packet;
}

// The 4-byte request for the 8 bytes at image offset `offset`.
inline std::array<uint8_t, ReadRequestSize> ReadRequest(int offset) {
    const int address = ImageAddress + offset;
    return {FrameStart, ReadCommand, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)};
}

}  // namespace vmtr
