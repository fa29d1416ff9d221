#include "sim/device.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "os/clock.h"
#include "protocol/frames.h"

namespace vmtr {

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t x : bytes) out += ByteToHex(x) + " ";
    if (!out.empty()) out.pop_back();
    return out;
}

// The wall-clock time as a log shows it: 13:05:42.117.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTime(seconds);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(ms));
    return b;
}

constexpr uint8_t UnaskedByte = 0xA5;

}  // namespace

SimDevice::SimDevice(SimBehaviour behaviour) : behaviour_(behaviour) {
    memory_.fill(0xFF);
    nextNoise_ = Clock::now() + std::chrono::milliseconds(behaviour_.noiseMs);
}

SimDevice::Memory SimDevice::GetMemory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

void SimDevice::SetMemory(const Memory& memory) {
    std::lock_guard lock(mutex_);
    memory_ = memory;
}

int SimDevice::Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

int SimDevice::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The callback runs with mutex_ held, so a slow one holds up every call that needs the lock.
void SimDevice::SetTrace(std::function<void(const std::string&)> trace) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(trace);
}

// Called with mutex_ held.
void SimDevice::Trace(const std::string& direction, const std::vector<uint8_t>& bytes, const std::string& note) {
    if (trace_) trace_(Timestamp() + " " + direction + " " + Hex(bytes) + (note.empty() ? "" : "  " + note));
}

void SimDevice::SendUnasked(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    outbox_.emplace(Clock::now(), std::move(bytes));
}

SimDevice::Clock::time_point SimDevice::NextDue() const {
    std::lock_guard lock(mutex_);
    // Stays at the maximum when nothing is queued and noise is off.
    auto next = Clock::time_point::max();
    if (!outbox_.empty()) next = outbox_.begin()->first;
    if (behaviour_.noiseMs > 0) next = std::min(next, nextNoise_);
    return next;
}

std::vector<std::vector<uint8_t>> SimDevice::TakeDue(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (behaviour_.noiseMs > 0 && now >= nextNoise_) {
        outbox_.emplace(now, std::vector<uint8_t>{UnaskedByte});
        // Counted from now, not from the missed time: with noiseMs 100, a call 350 ms late yields
        // one byte, not a burst.
        nextNoise_ = now + std::chrono::milliseconds(behaviour_.noiseMs);
    }
    std::vector<std::vector<uint8_t>> due;
    while (!outbox_.empty() && outbox_.begin()->first <= now) {
        due.push_back(std::move(outbox_.begin()->second));
        Trace("->", due.back(), "");
        outbox_.erase(outbox_.begin());
    }
    return due;
}

void SimDevice::Receive(std::span<const uint8_t> bytes, Clock::time_point at) {
    for (uint8_t byte : bytes) Feed(byte, at);
}

void SimDevice::Feed(uint8_t byte, Clock::time_point at) {
    // A frame torn by a pause: its first bytes are dropped, and this one
    // is the first after them.
    if (!frame_.empty() && behaviour_.frameGapMs > 0 && at - lastByte_ > std::chrono::milliseconds(behaviour_.frameGapMs)) {
        std::lock_guard lock(mutex_);
        Trace("<-", frame_, "torn (no next byte within " + std::to_string(behaviour_.frameGapMs) + " ms), dropped");
        frame_.clear();
    }
    lastByte_ = at;
    if (frame_.empty()) {
        if (byte == FrameStart) {
            frame_.push_back(byte);
        } else {
            std::lock_guard lock(mutex_);
            Trace("<-", {byte}, "ignored");
        }
        return;
    }
    if (frame_.size() == 1 && byte != ProgramCommand && byte != ReadCommand) {
        std::lock_guard lock(mutex_);
        Trace("<-", {frame_[0], byte}, "ignored");
        frame_.clear();
        if (byte == FrameStart) frame_.push_back(byte);  // resynchronise
        return;
    }
    frame_.push_back(byte);
    const size_t wanted = frame_[1] == ProgramCommand ? ProgramPacketSize : ReadRequestSize;
    if (frame_.size() == wanted) {
        HandleFrame();
        frame_.clear();
    }
}

void SimDevice::HandleFrame() {
    std::lock_guard lock(mutex_);
    const int offset = OffsetOfAddress(frame_[2], frame_[3]);
    // The whole step must fit: 0x71F8 is offset 504 and ends at 512, while 0x71F9 is refused.
    // Offsets need not be multiples of 8.
    if (offset < 0 || offset + StepBytes > ImageSize) {
        Trace("<-", frame_, "outside 0x7000..0x71FF, ignored");
        return;
    }
    if (frame_[1] == ProgramCommand) {
        std::copy(frame_.begin() + 4, frame_.end(), memory_.begin() + offset);
        ++packets_;
        Trace("<-", frame_, "program");
        return;
    }
    ++requests_;
    Trace("<-", frame_, "read");
    // This request is already counted: with stopAfter 3 the first three are answered and the
    // fourth is not. A negative value sets no limit.
    if (behaviour_.silent || (behaviour_.stopAfter >= 0 && requests_ > behaviour_.stopAfter)) return;

    std::vector<uint8_t> answer(memory_.begin() + offset, memory_.begin() + offset + StepBytes);
    for (int k = 0; k < behaviour_.extraBytes; ++k) answer.push_back(UnaskedByte);
    auto at = Clock::now() + std::chrono::milliseconds(behaviour_.delayMs);
    // At most one piece per byte, so that none is empty.
    const int pieces = std::max(1, std::min(behaviour_.pieces, static_cast<int>(answer.size())));
    size_t from = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        // Multiplying before dividing spreads the remainder and ends the last piece exactly at the
        // answer's end: 8 bytes in 3 pieces are cut at 2, 5 and 8.
        const size_t to = answer.size() * static_cast<size_t>(piece + 1) / static_cast<size_t>(pieces);
        outbox_.emplace(at, std::vector<uint8_t>(answer.begin() + static_cast<long>(from),
                                                 answer.begin() + static_cast<long>(to)));
        from = to;
        at += std::chrono::milliseconds(behaviour_.pieceGapMs);
    }
}

}  // namespace vmtr
