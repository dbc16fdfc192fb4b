// Deterministic randomness shared by the effect and the detector: everything random
// derives from 32-bit seeds through these, never from a global generator.
#pragma once

#include <cstdint>

namespace fx {

// The lowbias32 integer hash (all arithmetic wraps modulo 2^32).
inline uint32_t lowbias32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The low 24 bits of a hash as a float in [0, 1); e.g. 0x800000 -> 0.5.
inline float unit24(uint32_t h) { return static_cast<float>(h & 0xFFFFFFu) * (1.0f / 16777216.0f); }

}  // namespace fx
