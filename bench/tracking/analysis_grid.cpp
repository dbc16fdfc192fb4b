#include "bench/tracking/analysis_grid.h"

#include <cstddef>

namespace trackbench {

void analysisCells(const uint8_t* luma, int w, int h, int stride, int gridW, int gridH, uint8_t* cells) {
  for (int row = 0; row < gridH; ++row) {
    const int glRow = gridH - 1 - row;  // the pass draws bottom first; the readback turns it
    for (int cx = 0; cx < gridW; ++cx) {
      uint32_t L = 0;
      for (int j = 0; j < 4; ++j) {
        const int ty = ((2 * (4 * glRow + j) + 1) * h) / (8 * gridH);  // GL texel row
        const uint8_t* line = luma + static_cast<ptrdiff_t>(h - 1 - ty) * stride;
        for (int i = 0; i < 4; ++i) {
          const int tx = ((2 * (4 * cx + i) + 1) * w) / (8 * gridW);
          L += (2126u + 7152u + 722u) * line[tx];  // r, g and b weights of one grey value
        }
      }
      uint8_t* c = cells + (static_cast<size_t>(row) * gridW + cx) * 4;
      c[0] = static_cast<uint8_t>((L + 80000u) / 160000u);
      c[1] = static_cast<uint8_t>((16u * 255u + 8u) / 16u);
      c[2] = 0;
      c[3] = 0;  // hi - lo of grey is 0
    }
  }
}

}  // namespace trackbench
