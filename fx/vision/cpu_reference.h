// What the detector's GPU passes read back, computed on the CPU from a grey picture:
// for the tests and the tracking benchmark, which feed the CPU stages without a GL
// context. Both give exactly the bytes the passes give for an opaque input whose
// red, green and blue are its luma (the tests compare them with the GPU's).
#pragma once

#include <cstdint>

#include "fx/vision/input_patches.h"

namespace fx {

// The analysis grid of a w x h luma picture (rows from the top) into `cells` (gridW x
// gridH x 4 bytes, row 0 at the top): per cell the mean of the sixteen pixels under
// its 4 x 4 sample points, rounded as the pass rounds; alpha 255, no colour.
void gridFromLuma(const uint8_t* luma, int w, int h, int gridW, int gridH, uint8_t* cells);

// The patches of set.requests from a w x h luma picture (rows from the top): sets the
// input size and fills set.luma; the pixel space they were planned in is the caller's.
void gatherPatches(const uint8_t* luma, int w, int h, PatchSet& set);

}  // namespace fx
