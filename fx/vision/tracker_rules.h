// What the anchor tracker's stages and the background model's ghost bookkeeping share
// inside fx/vision: one update's frame of reference, the cell of a point, and the
// rules on motion. Not for use outside the vision stages.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/vision/vision_core.h"

namespace fx {

// Length of (x, y) with exactly rounded operations only: std::hypot may differ in the
// last bit between C libraries, and the Windows build must decide as the Linux one.
inline float length(float x, float y) { return std::sqrt(x * x + y * y); }

// An anchor shown moving faster than this (cells per second, 16 px/s at 1280 x 720)
// follows a moving subject: the background is not learnt around it, nor for
// kHoldSeconds after. Nor around an anchor on the mask that came from elsewhere (see
// below): a subject that stopped stays subject instead of becoming background and
// leaving a ghost when it moves on. Points born on a ghost never travel.
constexpr float kMovingCellsPerSecond = 2.0f;
constexpr float kHoldSeconds = 1.0f;
// A subject that stops becomes background after a few seconds and leaves the mask.
// Its anchors stay when they came from elsewhere (at least kTravelSpacings spacings
// from where they were born) and rested on the mask for kSettleSeconds before it let
// go: points that slid off a moving subject, or sat on a ghost, do neither.
constexpr float kTravelSpacings = 2.0f;
constexpr float kSettleSeconds = 1.0f;

// A window whose weakest gradient power (WindowResult::strength) is below this
// (levels^2 per cell^2, about two levels per cell) cannot tell a shift along that
// direction by itself: its prediction comes from its well-textured neighbours instead.
constexpr float kWeakWindow = 4.0f;

// One tracker update's frame of reference, shared by its stages.
struct TrackerStep {
  float step = 0;           // this frame's step, seconds (ages the anchors)
  float span = 0;           // seconds from the picture followed from to this one
  int32_t w = 0, h = 0;     // the grid, cells
  size_t n = 0;             // cells of the grid (0 without one)
  bool usable = false;      // cells hold a full grid
  bool flat = false;        // nothing to follow in this picture (or no grid)
  bool restricted = false;  // anchors kept on the mask
  float sx = 0, sy = 0;     // frame pixels per cell
  float g = 1;              // the anchors' spacing, cells
  bool canFollow = false;   // a picture of this grid to follow from, and one to follow into
};

// The grid cell of a track's point, clamped into the grid.
inline void cellOf(const TrackerStep& s, const AnchorTrack& t, int& cx, int& cy) {
  cx = std::clamp(static_cast<int>(std::floor(t.fx / s.sx)), 0, s.w - 1);
  cy = std::clamp(static_cast<int>(std::floor(t.fy / s.sy)), 0, s.h - 1);
}

// Removes, from both lists, every anchor for which drop(index) holds; keeps the order.
template <typename Drop>
void retireAnchors(std::vector<Anchor>& anchors, std::vector<AnchorTrack>& tracks, Drop drop) {
  size_t kept = 0;
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (drop(i)) continue;
    if (kept != i) {
      anchors[kept] = anchors[i];
      tracks[kept] = tracks[i];
    }
    ++kept;
  }
  anchors.resize(kept);
  tracks.resize(kept);
}

}  // namespace fx
