// Patches of the input's own pixels around the anchors. The analysis grid is coarse
// (a cell is 8 x 8 input pixels at 1280 x 720, 12 x 12 at 1920 x 1080), so a point
// followed on it alone shimmers by a fraction of a cell on a smoothly moving subject.
// With each grid readback the GPU also gathers, for every anchor, the 20 x 20 luma
// pixels around where the anchor is predicted to be in that frame (program
// "vision_patch", the same integer luma as the grid's), into the same readback; the
// tracker then finishes each point's match on the patches of two pictures
// (matchPatches), and keeps the grid's result where the point left its patch or the
// patch holds too little texture to tell.
//
// Layout of one picture's patches: tile k of the requests lies at column
// (k mod 16) x 20 and row (k div 16) x 20 of a 320-byte-wide luma image, its rows
// from the top of the picture down; a tile's pixel (i, j) is input pixel
// (x0 + i, y0 + j) of its request, clamped into the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

constexpr int kPatchSide = 20;                                  // input pixels a side; a multiple of 4
constexpr int kPatchTilesPerRow = 16;
constexpr int kMaxPatches = 256;                                // more anchors go without
constexpr int kPatchImageWidth = kPatchSide * kPatchTilesPerRow;  // bytes per row of the patch image
constexpr int kPatchImageRows = kPatchSide * (kMaxPatches / kPatchTilesPerRow);

// A followed point as the tracker last saw it: where the patch of a later picture is
// centred (frame pixels, and pixels per second).
struct PatchSeed {
  int32_t id = 0;
  float x = 0, y = 0;
  float vx = 0, vy = 0;
};

// One patch: the anchor it belongs to and its top-left input pixel (rows from the top).
struct PatchRequest {
  int32_t id = 0;
  int32_t x0 = 0, y0 = 0;
};

// One picture's patches.
struct PatchSet {
  int32_t inputW = 0, inputH = 0;     // the used part of the input, pixels; 0: no patches
  int32_t frameW = 0, frameH = 0;     // the anchors' pixel space they were planned in
  std::vector<PatchRequest> requests;  // sorted by id; request k is tile k
  std::vector<uint8_t> luma;           // kPatchImageWidth x rowsFor(requests.size()) bytes

  // Rows of the patch image that hold `count` tiles.
  static int rowsFor(size_t count) {
    return kPatchSide * static_cast<int>((count + kPatchTilesPerRow - 1) / kPatchTilesPerRow);
  }
  // The first pixel of tile k; rows kPatchImageWidth apart.
  const uint8_t* tile(size_t k) const { return luma.data() + tileOffset(k); }
  uint8_t* tile(size_t k) { return luma.data() + tileOffset(k); }
  static size_t tileOffset(size_t k) {
    return (k / kPatchTilesPerRow) * kPatchSide * kPatchImageWidth + (k % kPatchTilesPerRow) * kPatchSide;
  }
  // Index of the anchor's request, or -1.
  int find(int32_t id) const;
  // True when the luma holds every requested tile.
  bool complete() const {
    return inputW > 0 && inputH > 0 && luma.size() >= static_cast<size_t>(kPatchImageWidth) * rowsFor(requests.size());
  }
  void clear() {
    inputW = inputH = frameW = frameH = 0;
    requests.clear();
    luma.clear();
  }
  // Storage for the most patches, so that filling and copying sets never allocates in
  // a frame (sets are swapped between the GL thread, the hand-over and the stages).
  void reserveFull() {
    requests.reserve(kMaxPatches);
    luma.reserve(static_cast<size_t>(kPatchImageWidth) * kPatchImageRows);
  }
};

// The luma of one premultiplied RGBA8 pixel, as the grid and the patch pass count it:
// a keyed-out pixel (alpha 0) is black whatever it carries.
inline uint8_t pixelLuma(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return a == 0 ? uint8_t{0} : static_cast<uint8_t>((2126u * r + 7152u * g + 722u * b + 5000u) / 10000u);
}

// The patches of a picture at `time`: each seed (taken from the picture at seedTime)
// carried on by its velocity, at most 0.25 s, then centred in its patch and kept
// inside the input. frameW, frameH: the seeds' pixel space; inputW, inputH: the
// input's used size. At most kMaxPatches, in the seeds' order (by id).
void planPatches(const std::vector<PatchSeed>& seeds, double seedTime, double time, int frameW, int frameH,
                 int inputW, int inputH, std::vector<PatchRequest>& out);

// Where a point of one picture went in the next, on their patches.
struct PatchMatch {
  bool found = false;
  float x = 0, y = 0;     // the point in the later picture, input pixels
  float strength = 0;     // weakest gradient power of the template, levels^2 per pixel^2
  float correlation = 0;  // of the template with where it landed
};

// Matches the pixels around (px, py) (input pixels) of the `before` tile (its top-left
// at bx0, by0) into the `after` tile (at ax0, ay0), starting from the guess (gx, gy).
// Not found when the template or the match leaves its tile, the template is too plain
// to tell a shift in every direction, the match strays more than maxStray pixels from
// the guess, or the pixels correlate less than minCorrelation where it landed.
PatchMatch matchPatches(const uint8_t* before, int bx0, int by0, const uint8_t* after, int ax0, int ay0, float px,
                        float py, float gx, float gy, float maxStray, float minCorrelation);

}  // namespace fx
