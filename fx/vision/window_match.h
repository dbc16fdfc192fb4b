// Following one picture point from one luma pyramid to the next: a window of cells
// around the point is matched (Lucas-Kanade, sub-cell) first on the coarse level, then
// on the fine one, from a predicted shift. Pure functions of the two pyramids.
#pragma once

#include <cstdint>

#include "fx/vision/luma_pyramid.h"

namespace fx {

// How far a window match goes.
enum class MatchDepth {
  Seed,      // the shift only: the coarse level seeds the fine one
  Measured,  // also settles on the motion most of the window shows, and measures the fit
  Precise,   // also ends with cubic reads and finds the shift at the followed point
};

struct WindowQuery {
  int cx = 0, cy = 0;            // the window's centre cell
  int radius = 0;                // half-size, cells (at most 4)
  float dx = 0, dy = 0;          // the shift to start from, cells of this level
  MatchDepth depth = MatchDepth::Seed;
  float pointU = 0, pointV = 0;  // Precise: the followed point, cells from the window's centre
  bool simd = true;              // four-lane loops where the machine has them (the same results)
};

struct WindowResult {
  bool inside = false;       // the window stayed within the padded picture
  float dx = 0, dy = 0;      // the shift found, cells (when inside)
  float strength = 0;        // weakest gradient power of the window, levels^2 per cell^2
  float templateSpread = 0;  // weighted standard deviation of the window in `before`, levels
  float patchSpread = 0;     // the same where it landed in `after`
  float correlation = 0;     // weighted zero-mean normalised correlation of the two
  float pointDx = 0, pointDy = 0;  // the shift at the followed point, cells
};

// The shift that carries the window of `before` centred on the query's cell onto
// `after`.
WindowResult matchWindow(const LumaLevel& before, const LumaLevel& after, const WindowQuery& q);

// What became of an anchor's point in one update.
enum class MotionState : uint8_t {
  Lost,     // not found
  Found,
  Held,     // nothing to follow (a flat picture, or none to compare with): neither found nor lost
  Evicted,  // gives its place to a new point (the tracker's budget)
};

// How one anchor's point moved in the current update.
struct PointMotion {
  float u = 0, v = 0;     // where it was, level-0 cells
  float du = 0, dv = 0;   // its shift, cells
  float strength = 0;     // weakest gradient power of its window, levels^2 per cell: 0 = flat
  MotionState state = MotionState::Lost;
};

enum class FollowDepth {
  Pyramid,   // the coarse level first, the fine one ending precise
  FineOnly,  // a weak window matched again from its neighbours' motion: it cannot tell its shift finely anyway
};

// Follows the point at m.u, m.v (level-0 cells; cell x spans [x, x + 1)) from `before`
// to `after`, from the predicted shift (cells). On success m.du, m.dv hold the shift
// and the result is true; m.strength is set either way.
bool followPoint(const LumaLevel (&before)[2], const LumaLevel (&after)[2], float predictU, float predictV,
                 FollowDepth depth, bool simd, PointMotion& m);

}  // namespace fx
