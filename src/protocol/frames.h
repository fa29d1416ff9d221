// The wire format between the configurator and the device: programming
// packets, read requests and their 8-byte answers, addressed from 0x7000.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "image/image.h"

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
inline constexpr int PacketCount = ImageSize / StepBytes;  // 64 packets, or requests, a run

// The device address of image offset `offset`, high byte first.
inline std::array<uint8_t, 2> AddressBytes(int offset) {
    const int address = ImageAddress + offset;
    return {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)};
}

// The image offset of the device address in a frame's bytes 2 and 3.
inline int OffsetOfAddress(uint8_t high, uint8_t low) { return (high << 8 | low) - ImageAddress; }

// The 12-byte packet that programs image[offset .. offset+7]; `offset` is a
// multiple of 8 from 0 to 504.
inline std::array<uint8_t, ProgramPacketSize> ProgramPacket(const std::array<uint8_t, ImageSize>& image, int offset) {
    if (offset < 0 || offset % StepBytes != 0 || offset + StepBytes > ImageSize)
        throw std::out_of_range("no packet for image offset " + std::to_string(offset));
    const auto address = AddressBytes(offset);
    std::array<uint8_t, ProgramPacketSize> packet = {FrameStart, ProgramCommand, address[0], address[1]};
    std::copy_n(image.begin() + offset, StepBytes, packet.begin() + 4);
    return packet;
}

// The 4-byte request for the 8 bytes at image offset `offset`.
inline std::array<uint8_t, ReadRequestSize> ReadRequest(int offset) {
    const auto address = AddressBytes(offset);
    return {FrameStart, ReadCommand, address[0], address[1]};
}

}  // namespace vmtr
