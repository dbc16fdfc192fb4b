// The GPU passes' readbacks on the CPU (see cpu_reference.h).
#include "fx/vision/cpu_reference.h"

#include <algorithm>
#include <cstddef>

namespace fx {

void gridFromLuma(const uint8_t* luma, int w, int h, int gridW, int gridH, uint8_t* cells) {
  for (int row = 0; row < gridH; ++row) {
    // The pass numbers cells and texels from the bottom up.
    const int cy = gridH - 1 - row;
    for (int cx = 0; cx < gridW; ++cx) {
      int sum = 0;
      for (int j = 0; j < 4; ++j) {
        const int ty = ((2 * (4 * cy + j) + 1) * h) / (8 * gridH);
        for (int i = 0; i < 4; ++i) {
          const int tx = ((2 * (4 * cx + i) + 1) * w) / (8 * gridW);
          sum += luma[static_cast<size_t>(h - 1 - ty) * w + tx];
        }
      }
      uint8_t* c = cells + (static_cast<size_t>(row) * gridW + cx) * 4;
      // The pass sums 10000 x luma per sample and rounds the sum of sixteen by 160000.
      c[0] = static_cast<uint8_t>((sum + 8) / 16);
      c[1] = 255;
      c[2] = 0;
      c[3] = 0;
    }
  }
}

void gatherPatches(const uint8_t* luma, int w, int h, PatchSet& set) {
  set.inputW = w;
  set.inputH = h;
  set.luma.assign(static_cast<size_t>(kPatchImageWidth) * PatchSet::rowsFor(set.requests.size()), 0);
  if (w <= 0 || h <= 0) return;
  for (size_t k = 0; k < set.requests.size(); ++k) {
    const PatchRequest& r = set.requests[k];
    uint8_t* tile = set.tile(k);
    for (int j = 0; j < kPatchSide; ++j) {
      const int y = std::clamp(r.y0 + j, 0, h - 1);
      for (int i = 0; i < kPatchSide; ++i)
        tile[static_cast<size_t>(j) * kPatchImageWidth + i] = luma[static_cast<size_t>(y) * w + std::clamp(r.x0 + i, 0, w - 1)];
    }
  }
}

}  // namespace fx
