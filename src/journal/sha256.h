// SHA-256 (FIPS 180-4) of the files and images a run used, for the
// journal and vmtr-cli's results: the same sums on every system, as
// sha256sum prints them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vmtr {

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    // The digest of everything updated so far; the object is spent.
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t length_ = 0;  // bytes updated
};

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
// The same of raw bytes (a device image's, say).
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace vmtr
