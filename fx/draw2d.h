// Draw2D: a batch of antialiased 2D primitives (segments, rings, discs, boxes, glows,
// arcs) drawn with one upload and one instanced draw per flush. Each primitive is one
// screen-aligned quad, except a ring, which is the segments of its band (6 to 128
// quads around the circle, so the empty middle of a large ring costs nothing); the
// fragment stage turns a distance into coverage either way. GL thread only. flush
// touches the bound framebuffer, the program, the vertex array and blending (left off
// with factors one, zero).
//
// Coordinates are output pixels: origin top-left, y down; pixel (i, j) covers
// [i, i+1) x [j, j+1). Colours are straight (r, g, b, a) in 0..1; the output is
// premultiplied.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fx/gl.h"

namespace fx {

// The type component of a primitive; unlisted values draw as Box.
enum class PrimType : int {
  Segment = 0,  // (x0,y0)-(x1,y1), width, optional dash period and phase
  Ring = 1,     // centre (x0,y0), radius, stroke width
  Disc = 2,     // filled disc: centre (x0,y0), radius
  Box = 3,      // filled rectangle with corners (x0,y0) and (x1,y1)
  Glow = 4,     // gaussian blob: centre (x0,y0), radius
  Arc = 5,      // ring sector: centre, radius, width, start e1 and sweep e2 (radians)
};

// One primitive. Unused fields keep their defaults.
struct Prim2D {
  PrimType type = PrimType::Disc;
  float x0 = 0, y0 = 0;   // Segment: one end; Box: one corner; the others: the centre
  float x1 = 0, y1 = 0;   // Segment: the other end; Box: the opposite corner
  float radius = 0;       // Ring, Disc, Glow, Arc: pixels
  float width = 0;        // stroke width in pixels (Segment, Ring, Arc)
  float soft = 0.8f;      // antialiasing ramp in pixels; below 0.6 counts as 0.6. A disc of
                          // radius 3 with soft 1 is fully covered inside 2.5 and empty beyond 3.5.
  float dash = 0;         // Segment dash period in pixels, 0 = solid; each dash fills 55 % of it
  float dashPhase = 0;    // shifts the dash pattern by this many pixels along the segment
  float arcStart = 0;     // Arc: start angle in radians, clockwise from straight up
  float arcSweep = 0;     // Arc: sweep in radians
  float color[4] = {1, 1, 1, 1};  // straight r, g, b, a
};

class Draw2D {
 public:
  // Builds the "draw2d" program and, when that worked, the instance buffer.
  bool init();
  // Safe twice and after a failed init.
  void release();

  // Starts an empty batch for a target of width x height pixels (below 1 counts as 1).
  void begin(int width, int height);

  // Queues one primitive. Dropped silently when alpha <= 0.001, when any of x0, y0,
  // x1, y1, radius is not finite, or when the batch already holds 200001.
  void add(const Prim2D& p);
  // The common ones: a solid or dashed line, a ring and a dot, each with the 0.8 px ramp
  // (the dot with its own).
  void line(float x0, float y0, float x1, float y1, float width, const float color[4], float dash = 0,
            float dashPhase = 0);
  void ring(float x, float y, float radius, float width, const float color[4]);
  void dot(float x, float y, float radius, const float color[4], float soft);

  // How a batch lands on what is drawn: premultiplied "over", or added (one, one).
  enum class Blend { Over, Additive };
  // Draws the batch into the bound framebuffer and empties it. opacity is clamped to
  // 0..1 (NaN = 0).
  void flush(Blend blend, float opacity);

  // Room for this many instances (primitives, a ring one per segment) without growing.
  void reserve(size_t instances) { primitives_.reserve(std::min(instances, kMaxInstances) * kFloatsPerPrim); }

  size_t count() const { return queued_; }
  // Instances the next flush draws: one per primitive, a ring one per segment.
  size_t instances() const { return primitives_.size() / kFloatsPerPrim; }
  // Segments of a ring's band (6 to kMaxRingSegments), 0 where a ring is better drawn
  // as its square.
  static int ringSegments(float radius, float width, float soft);
  static constexpr int kMaxRingSegments = 128;

  static constexpr size_t kMaxPrimitives = 200001;
  // Instances of one batch; rings past it are drawn as single squares.
  static constexpr size_t kMaxInstances = 2 * kMaxPrimitives;

 private:
  static constexpr int kFloatsPerPrim = 16;

  GlProgram program_;
  StreamBuffer instanceBuffer_;
  std::vector<float> primitives_;  // 16 floats per primitive; cleared, never shrunk
  size_t queued_ = 0;
  int viewWidth_ = 1;
  int viewHeight_ = 1;
};

}  // namespace fx
