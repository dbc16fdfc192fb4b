// The tracker's last step on the input's own pixels: each point the grid found is
// matched again on the patches of the picture it came from and of this one
// (input_patches.h), which are at least eight times finer than the grid's cells. A
// point keeps the grid's result where either patch is missing (a new anchor, a patch
// planned from a prediction the point did not follow), where it left its patch, or
// where the patch cannot tell; a point the grid lost is found again where its patch
// agrees closely. Then, each update, the seeds of the next patches.
#include <algorithm>
#include <cmath>

#include "fx/vision/tracker_rules.h"  // and vision_core.h

namespace fx {

namespace {

// The patch match may move a point this much of a grid cell from the grid's result
// (at least kMinStray input pixels): farther, it found some other texture.
constexpr float kStrayCells = 0.75f;
constexpr float kMinStray = 2.0f;
// Correlation a point's template needs with the pixels where it landed: sensor noise of
// a few levels on plain cloth falls below it; any texture the eye can follow is above.
// A point the grid lost needs more.
constexpr float kMinCorrelation = 0.8f;
constexpr float kRescueCorrelation = 0.95f;

bool samePixelSpace(const PatchSet& p, int frameW, int frameH) {
  return p.complete() && p.frameW == frameW && p.frameH == frameH;
}

}  // namespace

void VisionCore::refineOnPatches(const TrackerStep& s) {
  refinedPoints = 0;
  if (!s.canFollow || !samePixelSpace(patches, frameW, frameH) || !samePixelSpace(previousPatches, frameW, frameH) ||
      patches.inputW != previousPatches.inputW || patches.inputH != previousPatches.inputH)
    return;
  const float kx = static_cast<float>(patches.inputW) / static_cast<float>(frameW);
  const float ky = static_cast<float>(patches.inputH) / static_cast<float>(frameH);
  const float stray = std::max(kMinStray, kStrayCells * std::min(s.sx * kx, s.sy * ky));
  for (size_t i = 0; i < anchors.size(); ++i) {
    PointMotion& m = motions[i];
    if (m.state != MotionState::Found && m.state != MotionState::Lost) continue;
    const int b = previousPatches.find(anchors[i].id), a = patches.find(anchors[i].id);
    if (b < 0 || a < 0) continue;
    const AnchorTrack& t = tracks[i];
    // A point the grid lost (its window changed too much, or moved two ways) is looked
    // for from where it was predicted, and taken only where the pixels agree closely:
    // nothing else vouches for it.
    const bool rescue = m.state == MotionState::Lost;
    const float gx = rescue ? t.fx + t.fvx * s.span : t.fx + m.du * s.sx;
    const float gy = rescue ? t.fy + t.fvy * s.span : t.fy + m.dv * s.sy;
    const PatchRequest& from = previousPatches.requests[static_cast<size_t>(b)];
    const PatchRequest& to = patches.requests[static_cast<size_t>(a)];
    const PatchMatch found = matchPatches(previousPatches.tile(static_cast<size_t>(b)), from.x0, from.y0,
                                          patches.tile(static_cast<size_t>(a)), to.x0, to.y0, t.fx * kx, t.fy * ky,
                                          gx * kx, gy * ky, stray, rescue ? kRescueCorrelation : kMinCorrelation);
    if (!found.found) continue;
    m.du = (found.x / kx - t.fx) / s.sx;
    m.dv = (found.y / ky - t.fy) / s.sy;
    if (rescue) m.state = MotionState::Found;
    ++refinedPoints;
  }
}

// The patches go with the picture they belong to (keepPicture keeps the same one);
// the followed points become the seeds of the next picture's patches.
void VisionCore::keepPatches(const TrackerStep& s) {
  if (s.usable && !s.flat) std::swap(previousPatches, patches);
  patches.clear();
  patchSeeds.reserve(tracks.capacity());  // room for the most anchors, once
  patchSeeds.resize(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    const AnchorTrack& t = tracks[i];
    patchSeeds[i] = PatchSeed{t.id, t.fx, t.fy, t.fvx, t.fvy};
  }
  seedTime = pictureTime;
}

}  // namespace fx
