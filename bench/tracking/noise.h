// Value noise and distance helpers shared by the synthetic clips (footage.cpp,
// filmed.cpp). Pure functions of their arguments and a seed: no state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fx/hash.h"

namespace trackbench {

inline float smoothstep01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Value noise on an integer lattice, in [0, 1).
inline float latticeNoise(float x, float y, uint32_t seed) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int xi = static_cast<int>(fx0), yi = static_cast<int>(fy0);
  const float fx = x - fx0, fy = y - fy0;
  auto at = [&](int ix, int iy) {
    return fx::unit24(fx::lowbias32(static_cast<uint32_t>(ix) * 0x9E3779B1u ^ static_cast<uint32_t>(iy) * 0x85EBCA77u ^ seed));
  };
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
  const float b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
  return a + (b - a) * sy;
}

// Three octaves (36, 13 and 6 pixels), in [0, 1).
inline float texture(float x, float y, uint32_t seed) {
  return 0.5f * latticeNoise(x / 36.0f, y / 36.0f, seed) + 0.3f * latticeNoise(x / 13.0f, y / 13.0f, seed + 1) +
         0.2f * latticeNoise(x / 6.0f, y / 6.0f, seed + 2);
}

// Signed distance to a box of half size (hx, hy) with corner radius r, centred at 0.
inline float boxDistance(float x, float y, float hx, float hy, float r) {
  const float qx = std::fabs(x) - hx + r, qy = std::fabs(y) - hy + r;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// A number in [0, 1) for draw k of a seed's stream.
inline float draw(uint32_t seed, uint32_t k) { return fx::unit24(fx::lowbias32(seed ^ (k + 1) * 0x9E3779B9u)); }

}  // namespace trackbench
