// The tracker's luma pyramid: level 0 is the grid's L bytes lightly blurred, level 1
// their 2 x 2 averages; each level carries its gradients and, per cell, how much the
// cell counts when a window is matched (1 on the subject, less off it). Replicated
// cells pad every side, so a window near the edge reads without index checks.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// Floats a four-lane blend may read or write past the cells it was asked for: the
// luma of a level, and a window's working arrays, carry this much room behind them.
constexpr int kLaneSlack = 3;

// One level of the pyramid. Values are luma levels 0..255.
struct LumaLevel {
  int32_t w = 0, h = 0;    // cells of the picture, without the padding
  int32_t pad = 0;
  int32_t stride = 0;      // w + 2 x pad
  std::vector<float> luma, gradX, gradY;  // (h + 2 pad) rows of stride; gradients per cell
  std::vector<float> weight;  // how much a cell counts when matching: 1 on the subject, less off it
};

// Level 0 from w x h cells (4 bytes each, L first); weights from the mask (w x h bytes,
// 0 off the subject) when given, else 1 everywhere. simd: four-lane loops where the
// machine has them (the same results to the bit).
void buildBaseLevel(LumaLevel& level, const uint8_t* cells, const uint8_t* mask, int w, int h, bool simd);
// Level 1 from level 0.
void buildCoarseLevel(LumaLevel& coarse, const LumaLevel& fine, bool simd);

}  // namespace fx
