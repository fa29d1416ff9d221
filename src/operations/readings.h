// Which readings of a device count: the answers carry no address or check,
// so only a second reading can tell one that a line garbled. The window and
// vmtr-cli take readings by these rules, one reading at a time.
#pragma once

#include <optional>
#include <string>

#include "image/image.h"

namespace vmtr {

// What comes after a reading was taken.
enum class NextReading { None, Again };

// The device's image as two readings in a row agree on it, byte for byte.
class ConfirmedReadings {
public:
    explicit ConfirmedReadings(std::string port) : port_(std::move(port)) {}
    // Takes a reading; Again until there are two. Raises RunFailure
    // (GarbledText) when the second differs from the first.
    NextReading Take(const DeviceImage& reading);
    const DeviceImage& Image() const { return *first_; }

private:
    const std::string port_;
    std::optional<DeviceImage> first_;
};

// Readings to compare with `expected`: one when it equals `expected`; else a
// second that must agree with the first before the difference counts.
class ReadingsToCompare {
public:
    ReadingsToCompare(std::string port, DeviceImage expected) : port_(std::move(port)), expected_(std::move(expected)) {}
    // Takes a reading; Again when the first differs from `expected`.
    // Raises RunFailure (GarbledText) when the second differs from the first.
    NextReading Take(const DeviceImage& reading);
    // What the device holds, as the readings agree.
    const DeviceImage& Held() const { return *first_; }
    // The difference needed a second reading to count.
    bool Confirmed() const { return second_; }

private:
    const std::string port_;
    const DeviceImage expected_;
    std::optional<DeviceImage> first_;
    bool second_ = false;
};

}  // namespace vmtr
