// The pseudo-random source of every generated pair.
//
// The pairs must come out byte for byte the same on every run, compiler and library, so that
// numbers taken on different days describe the same data. std::uniform_int_distribution does not
// promise that, so the generator and its few distributions live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    // SplitMix64: tiny state, good enough statistics for test data, and fast.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value in [0, bound); the bias of the multiply-shift is far below what matters here.
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(((Next() >> 32) * bound) >> 32); }

    // A value in [low, high], both included.
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

    // True `perMille` times out of a thousand.
    bool Chance(uint32_t perMille) { return Below(1000) < perMille; }

    uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

    void Fill(uint8_t* out, size_t count) {
        while (count >= 8) {
            uint64_t word = Next();
            std::memcpy(out, &word, 8);
            out += 8;
            count -= 8;
        }
        while (count-- > 0) {
            *out++ = Byte();
        }
    }

  private:
    uint64_t state_;
};
