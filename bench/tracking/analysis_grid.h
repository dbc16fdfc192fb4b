// What the analysis pass (fx/vision/vision_analyzer.cpp) reads back for a grey frame
// (r = g = b = luma, alpha 255), computed on the CPU: the detector in the benchmark
// sees the same grid bytes as in the plugin.
#pragma once

#include <cstdint>

namespace trackbench {

// Fills gridW x gridH cells of 4 bytes (L, A, 0, C; row 0 at the top) from a w x h luma
// frame (row 0 at the top, rows `stride` bytes apart). As the shader: per cell the 16
// texels under the points (i + 0.5) / 4 of the cell, found in integers on GL's rows
// (bottom first), and L rounded from the weighted sum in integers; a grey picture has
// full alpha and no chroma. E.g. at 1280 x 720 on 160 x 90 cells, cell (0, 0) reads the
// columns 1, 3, 5, 7 of the rows 713, 715, 717, 719 counted from the bottom: picture rows
// 6, 4, 2, 0.
void analysisCells(const uint8_t* luma, int w, int h, int stride, int gridW, int gridH, uint8_t* cells);

}  // namespace trackbench
