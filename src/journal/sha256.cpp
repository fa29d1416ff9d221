/*
 * Computes SHA-256 digests from input that may arrive in pieces of any length. Update feeds whole
 * 64-byte blocks straight to Block and keeps the remainder, under 64 bytes, in pending_ until more
 * arrives. Finish pads by way of Update itself, so the padding takes the same path as the message
 * and alters the state; a later Update or Finish would not continue the original message.
 */
#include "journal/sha256.h"

#include <algorithm>
#include <cstring>

namespace vmtr {

namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined.
constexpr uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const uint8_t* block) {
    std::array<uint32_t, 64> w;
    // Words are big-endian whatever the host: bytes 61 62 63 80 become 0x61626380.
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
               block[4 * t + 3];
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotate(w[t - 15], 7) ^ Rotate(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotate(w[t - 2], 17) ^ Rotate(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5], g = state_[6],
             h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Assigned from h downwards, so that each variable takes its neighbour's old value; e
        // needs d before d is replaced, and a comes last.
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const uint32_t worked[8] = {a, b, c, d, e, f, g, h};
    for (int k = 0; k < 8; ++k) state_[k] += worked[k];
}

void Sha256::Update(std::string_view bytes) {
    length_ += bytes.size();
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    if (pendingSize_ > 0) {
        const size_t take = std::min(left, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, data, take);
        pendingSize_ += take, data += take, left -= take;
        // Still short of a block: going on would reach the final copy, which sets pendingSize_ to
        // the zero bytes left and so forgets what is held.
        if (pendingSize_ < pending_.size()) return;
        Block(pending_.data());
        pendingSize_ = 0;
    }
    for (; left >= 64; data += 64, left -= 64) Block(data);
    std::memcpy(pending_.data(), data, left);
    pendingSize_ = left;
}

std::array<uint8_t, 32> Sha256::Finish() {
    // Taken before Update(tail), which adds the padding to length_ as well.
    const uint64_t bits = length_ * 8;
    // The message, a 1 bit, zeros up to 56 bytes of a block, the length.
    const size_t zeros = (pendingSize_ < 56 ? 55 : 119) - pendingSize_;
    // With 3 bytes pending, zeros is 52 and 3 + 1 + 52 + 8 fills one block; with 56 pending it is
    // 63 and the sum is 128, two blocks.
    std::string tail(1 + zeros + 8, '\0');
    tail[0] = '\x80';
    for (int k = 0; k < 8; ++k) tail[1 + zeros + k] = static_cast<char>(bits >> (56 - 8 * k));
    Update(tail);
    std::array<uint8_t, 32> digest;
    for (int k = 0; k < 32; ++k) digest[k] = static_cast<uint8_t>(state_[k / 4] >> (24 - 8 * (k % 4)));
    return digest;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 sum;
    sum.Update(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : sum.Finish()) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vmtr
