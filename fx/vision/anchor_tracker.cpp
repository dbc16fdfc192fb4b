// Anchor tracker: each readback, every anchor predicts where its picture point went
// (its last displacement per second), refines that by matching the grid around it
// (window_match.h: Lucas-Kanade on a two-level pyramid, sub-cell precision) and
// finishes it on the input's own pixels (patch_refine.cpp); its shown position trails
// the point through the "Smoothing" filter. A cut, a failed match, a contest with an
// older anchor or a stay off the mask hides and then retires it. New points
// (new_points.cpp) go only where no shown anchor is. No GL, no allocation once the grid
// size and the anchor count have settled.
//
// updateAnchors names the stages in the order they run; those of this file follow it.
//
// Sections: rules and helpers, the update, following, moving, keeping to the subject.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fx/vision/tracker_rules.h"  // and vision_core.h

namespace fx {

namespace {

// ---- rules and helpers --------------------------------------------------------------

// Seconds an anchor may go unmatched (lose contests, or stay away from the mask while
// anchors are restricted to it) before it is retired; 0.3 s when the picture has no
// structure at all.
constexpr float kLostLimit = 0.35f;
constexpr float kNoStructureLimit = 0.3f;
// Two anchor points closer than this (cells) follow the same picture: one too many.
constexpr float kContestCells = 0.5f;
// Share of each update's step that the shown velocity takes on. The shown position is
// predicted with it, so a velocity that lags a subject bobbing up and down (a walk)
// puts the lag into every shown step; 0.7 follows such a change within two updates.
constexpr float kShownVelocityBlend = 0.7f;
// Retention per 1/60 s of the point's averaged motion (AnchorTrack::mvx): a still
// point's single matches jitter by a few tenths of a pixel, which at small cells and 30
// frames a second reads as a moving subject; over a quarter second it averages out.
constexpr float kMotionRetention = 0.93f;
// Seconds a found point may spend off the mask before it counts as lost: the mask of a
// weakly textured subject misses a cell here and there, and its edge wavers by one.
constexpr float kOffMaskGrace = 0.1f;
// A cut seen in the points: at least this many followed, this share of them lost in
// one update (a subject rising fast into view loses about six in ten), spread over at
// least these shares of the frame's width and height.
constexpr int kLostCutPoints = 20;
constexpr float kLostCutShare = 0.85f;
constexpr float kLostCutWidth = 0.5f;
constexpr float kLostCutHeight = 0.25f;

// Tracks for anchors that were set from outside (tests, a copied list): the point
// starts where the anchor is shown and moves as it did.
void syncTracks(const std::vector<Anchor>& anchors, std::vector<AnchorTrack>& tracks) {
  bool same = tracks.size() == anchors.size();
  for (size_t i = 0; same && i < anchors.size(); ++i) same = tracks[i].id == anchors[i].id;
  if (same) return;
  std::vector<AnchorTrack> fresh(anchors.size());
  size_t t = 0;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const Anchor& a = anchors[i];
    while (t < tracks.size() && tracks[t].id < a.id) ++t;
    if (t < tracks.size() && tracks[t].id == a.id) {
      fresh[i] = tracks[t];
    } else {
      fresh[i].id = a.id;
      fresh[i].fx = fresh[i].bx = a.x;
      fresh[i].fy = fresh[i].by = a.y;
      fresh[i].fvx = a.vx;
      fresh[i].fvy = a.vy;
    }
  }
  tracks.swap(fresh);
}

// True when the cells around the point showed the background in both pictures (such
// points are held still).
bool onRoom(const VisionCore& core, const TrackerStep& s, const PointMotion& m) {
  const int w = s.w, h = s.h;
  const int cx = static_cast<int>(std::floor(m.u)), cy = static_cast<int>(std::floor(m.v));
  bool room = true;
  for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, h - 1) && room; ++j)
    for (int k = std::max(cx - 1, 0); k <= std::min(cx + 1, w - 1) && room; ++k) {
      const size_t c = static_cast<size_t>(j) * w + k;
      room = core.showedBackground[c] && core.showsBackground[c];
    }
  return room;
}

}  // namespace

// ---- the update ---------------------------------------------------------------------

void VisionCore::ageAnchors(float dt) {
  const float step = clampStep(dt);
  for (Anchor& a : anchors) a.age += step;
  // The next update's motion spans these frames too.
  idleTime = std::min(idleTime + step, 1.0f);
}

void VisionCore::updateAnchors(float dt, float motionSpan) {
  const TrackerStep s = beginUpdate(dt, motionSpan);
  const float rmax = s.usable ? cornerResponse(s) : 0.0f;
  if (!s.usable || s.h < 3 || !(rmax > 0.0f)) {
    runOutOfStructure(s);
  } else {
    followPoints(s);
    guideWeakPoints(s);
    refineOnPatches(s);
    holdPointsOnTheRoom(s);
    if (lostAtOnce(s)) {
      keepPatches(s);
      keepPicture(s);
      return;
    }
    moveAnchors(s);
    markGhostBirthplaces(s);
    settleContests(s);
    keepToTheSubject(s);
    retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kLostLimit; });
    findNewPoints(s, rmax);
    makeRoomForNewPoints();
    addAnchorsOnPoints(s);
  }
  keepPatches(s);
  keepPicture(s);
}

// The step and span, the grid's frame of reference, a cut's clean slate, and the
// pyramid of the picture to follow into.
TrackerStep VisionCore::beginUpdate(float dt, float motionSpan) {
  TrackerStep s;
  s.step = clampStep(dt);
  // The motion since the last update also spans the frames without a readback.
  s.span = motionSpan >= 0.0f ? motionSpan : s.step + idleTime;
  idleTime = 0.0f;
  s.w = gridW;
  s.h = gridH;
  s.n = s.w > 0 && s.h > 0 ? static_cast<size_t>(s.w) * s.h : 0;
  s.usable = s.n > 0 && cellsMatchGrid();
  s.restricted = config.anchorsOnSubject && coverage > 0.002f && mask.size() == s.n;

  syncTracks(anchors, tracks);
  if (pictureCut) {
    // A new shot: nothing the old anchors followed is in it. Elements on them end and
    // new ones spawn on the new picture's points.
    anchors.clear();
    tracks.clear();
    previousValid = false;
    pictureCut = false;
  }

  // The picture to follow into; a flat one (black, one colour) holds nothing to
  // follow and is not kept as the picture to follow from.
  s.flat = !s.usable || cellsAreFlat();
  if (s.usable) {
    buildBaseLevel(currentLevels[0], cells.data(), s.restricted ? mask.data() : nullptr, s.w, s.h, simd);
    buildCoarseLevel(currentLevels[1], currentLevels[0], simd);
  }
  if (s.n > 0) {
    s.sx = static_cast<float>(frameW) / static_cast<float>(s.w);  // pixels per cell
    s.sy = static_cast<float>(frameH) / static_cast<float>(s.h);
  }
  s.canFollow = !s.flat && previousValid && s.sx > 0.0f && s.sy > 0.0f && previousLevels[0].w == s.w &&
                previousLevels[0].h == s.h;
  s.g = static_cast<float>(std::max(s.w, s.h)) * config.anchorSpacing;
  if (!(s.g >= 1.0f)) s.g = 1.0f;
  return s;
}

// Nearly every point lost in one update, all over the picture: a cut the picture check
// missed (two shots of one place from cameras a little apart look alike at the grid's
// scale, even shifted). Nothing the anchors followed is in the picture: they go, and
// the background starts again from the next picture; new points come with it. Points
// lost on one subject alone, however many, are that subject jumping, not a cut.
bool VisionCore::lostAtOnce(const TrackerStep& s) {
  if (!s.canFollow) return false;
  int found = 0, lost = 0;
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (size_t i = 0; i < motions.size(); ++i) {
    const MotionState state = motions[i].state;
    found += state == MotionState::Found ? 1 : 0;
    if (state != MotionState::Lost) continue;
    ++lost;
    x0 = std::min(x0, tracks[i].fx);
    x1 = std::max(x1, tracks[i].fx);
    y0 = std::min(y0, tracks[i].fy);
    y1 = std::max(y1, tracks[i].fy);
  }
  if (found + lost < kLostCutPoints || lost < kLostCutShare * static_cast<float>(found + lost)) return false;
  if (x1 - x0 < kLostCutWidth * static_cast<float>(frameW) || y1 - y0 < kLostCutHeight * static_cast<float>(frameH))
    return false;
  anchors.clear();
  tracks.clear();
  motions.clear();
  historyCount = 0;
  ++cutCount;
  return true;
}

// The picture followed into becomes the one to follow from, unless it holds nothing.
void VisionCore::keepPicture(const TrackerStep& s) {
  if (!s.usable || s.flat) return;
  std::swap(previousLevels[0], currentLevels[0]);
  std::swap(previousLevels[1], currentLevels[1]);
  showedBackground.assign(showsBackground.begin(), showsBackground.end());
  previousValid = true;
}

// ---- following ----------------------------------------------------------------------

// No structure: nothing to follow, let the anchors run out.
void VisionCore::runOutOfStructure(const TrackerStep& s) {
  for (Anchor& a : anchors) a.lost += s.span;
  retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kNoStructureLimit; });
}

// Each point predicted from its last displacement, refined on the grid.
void VisionCore::followPoints(const TrackerStep& s) {
  const float sx = s.sx, sy = s.sy, span = s.span, step = s.step;
  const bool canFollow = s.canFollow;
  motions.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) {
    PointMotion& m = motions[i];
    const AnchorTrack& t = tracks[i];
    anchors[i].age += step;
    m = PointMotion{};
    if (!canFollow) {
      // A flat picture, or none to compare with: hold still, neither found nor lost.
      m.state = MotionState::Held;
      continue;
    }
    m.u = t.fx / sx;
    m.v = t.fy / sy;
    m.state = followPoint(previousLevels, currentLevels, t.fvx * span / sx, t.fvy * span / sy, FollowDepth::Pyramid, simd, m)
                  ? MotionState::Found
                  : MotionState::Lost;
  }
}

void VisionCore::guideWeakPoints(const TrackerStep& s) {
  const size_t n = s.n;
  const float g = s.g;
  const bool canFollow = s.canFollow;
  const bool roomKnown = showedBackground.size() == n && showsBackground.size() == n;
  // A window that is flat, or an edge, cannot tell (all of) its shift: inside a plain
  // part of a subject the point would stay behind while the subject moves on. Such
  // points take the mean shift of the well-textured points around them as their
  // prediction (nearer ones count more) and match again from there.
  if (canFollow) {
    const float reach = 4.0f * g;  // cells
    // The well-textured found points, in order; the points matched again below stay
    // weak, so the list holds through the loop.
    guides.clear();
    guides.reserve(motions.size());
    for (const PointMotion& o : motions)
      if (o.state == MotionState::Found && o.strength >= kWeakWindow) guides.push_back(o);
    for (size_t i = 0; i < anchors.size(); ++i) {
      PointMotion& m = motions[i];
      if (m.strength >= kWeakWindow) continue;
      // A point on the still room is held below whatever this match finds, and a weak
      // point guides no other: its match would change nothing.
      if (roomKnown && onRoom(*this, s, m)) continue;
      float sumW = 0, sumU = 0, sumV = 0;
      for (const PointMotion& o : guides) {
        const float du = o.u - m.u, dv = o.v - m.v;
        const float d2 = du * du + dv * dv;
        if (d2 > reach * reach) continue;
        const float wgt = 1.0f / (1.0f + d2 / (g * g));
        sumW += wgt;
        sumU += wgt * o.du;
        sumV += wgt * o.dv;
      }
      if (sumW <= 0.0f) continue;
      PointMotion again = m;
      if (followPoint(previousLevels, currentLevels, sumU / sumW, sumV / sumW, FollowDepth::FineOnly, simd, again)) {
        again.strength = m.strength;  // still weak: it must not guide others
        again.state = MotionState::Found;
        m = again;
      }
    }
  }
}

void VisionCore::holdPointsOnTheRoom(const TrackerStep& s) {
  const size_t n = s.n;
  const bool canFollow = s.canFollow;
  // A point whose surroundings showed the background in both pictures lies on the still
  // room: whatever moves at the edge of its window (a subject passing by, the motion a
  // plain window would borrow or keep from its last step), it stays where it is.
  if (canFollow && showedBackground.size() == n && showsBackground.size() == n) {
    for (PointMotion& m : motions) {
      if (m.state == MotionState::Held || !onRoom(*this, s, m)) continue;
      m.du = m.dv = 0.0f;
      m.state = MotionState::Found;
    }
  }
}

// ---- moving -------------------------------------------------------------------------

void VisionCore::moveAnchors(const TrackerStep& s) {
  const float sx = s.sx, sy = s.sy, span = s.span;
  // Points and shown positions. The shown position is predicted by its own velocity
  // and pulled toward the point by the smoothing share, so steady motion is followed
  // without lag while the share still calms the jitter of the match. Retention is the
  // part of the way not covered in 1/60 s, 1 - (1 - 0.85 x smoothing), kept in that
  // form: in single precision it rounds 0.85 x smoothing to the spacing of numbers
  // near 1, and writing 0.85 x smoothing alone would change the last bits of the share
  // and so every shown position.
  const float retention = 1.0f - (1.0f - 0.85f * clamp01(config.smoothing));
  const float share = 1.0f - std::pow(retention, std::max(60.0f * span, 0.05f));
  const float motionShare = 1.0f - std::pow(kMotionRetention, std::max(60.0f * span, 0.05f));
  for (size_t i = 0; i < anchors.size(); ++i) {
    Anchor& a = anchors[i];
    AnchorTrack& t = tracks[i];
    const PointMotion& m = motions[i];
    if (m.state == MotionState::Held) continue;
    const float ox = a.x, oy = a.y;
    if (m.state == MotionState::Found) {
      const float nx = t.fx + m.du * sx, ny = t.fy + m.dv * sy;
      if (span > 1e-4f) {
        t.fvx = (nx - t.fx) / span;
        t.fvy = (ny - t.fy) / span;
      }
      t.mvx += (t.fvx - t.mvx) * motionShare;
      t.mvy += (t.fvy - t.mvy) * motionShare;
      t.fx = nx;
      t.fy = ny;
      const float px = a.x + a.vx * span, py = a.y + a.vy * span;
      a.x = px + (t.fx - px) * share;
      a.y = py + (t.fy - py) * share;
      if (span > 1e-4f) {
        a.vx += ((a.x - ox) / span - a.vx) * kShownVelocityBlend;
        a.vy += ((a.y - oy) / span - a.vy) * kShownVelocityBlend;
      }
      t.holding = length(t.mvx / sx, t.mvy / sy) > kMovingCellsPerSecond ? kHoldSeconds
                                                                             : std::max(t.holding - span, 0.0f);
    } else {
      t.holding = std::max(t.holding - span, 0.0f);
      // Not found: coast, in case it was only hidden for a moment.
      t.fx += t.fvx * span;
      t.fy += t.fvy * span;
      a.x += a.vx * span;
      a.y += a.vy * span;
    }
  }
}

// ---- keeping to the subject ---------------------------------------------------------

// One picture point, one anchor.
void VisionCore::settleContests(const TrackerStep& s) {
  const int w = s.w, h = s.h;
  const size_t n = s.n;
  const float sx = s.sx, sy = s.sy;
  const bool canFollow = s.canFollow;
  // Points run together when a subject shrinks or one part covers another. The older
  // anchor keeps the point; of two equally old ones, the lower id (created first, until the ids wrap).
  if (config.maxAnchors > 0) ageOrder.reserve(std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096));
  ageOrder.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) ageOrder[i] = static_cast<int32_t>(i);
  std::sort(ageOrder.begin(), ageOrder.end(), [&](int32_t a, int32_t b) {
    return anchors[a].age != anchors[b].age ? anchors[a].age > anchors[b].age : a < b;
  });
  // Every cell holds -1 between updates: the contests below put back what they claimed.
  if (claims.size() != n) claims.assign(n, -1);
  if (canFollow) {
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != MotionState::Found) continue;
      const AnchorTrack& t = tracks[idx];
      int cx, cy;
      cellOf(s, t, cx, cy);
      bool beaten = false;
      for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, h - 1) && !beaten; ++j) {
        for (int k = std::max(cx - 1, 0); k <= std::min(cx + 1, w - 1); ++k) {
          const int32_t other = claims[static_cast<size_t>(j) * w + k];
          if (other < 0) continue;
          const float ddx = (tracks[other].fx - t.fx) / sx, ddy = (tracks[other].fy - t.fy) / sy;
          if (ddx * ddx + ddy * ddy < kContestCells * kContestCells) {
            beaten = true;
            break;
          }
        }
      }
      if (beaten) {
        // It follows what an older anchor follows: nothing of its own to show.
        motions[idx].state = MotionState::Lost;
        anchors[idx].lost = std::max(anchors[idx].lost, kShownLostSeconds);
        continue;
      }
      int32_t& claim = claims[static_cast<size_t>(cy) * w + cx];
      if (claim < 0) claim = idx;
    }
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != MotionState::Found) continue;
      int cx, cy;
      cellOf(s, tracks[idx], cx, cy);
      claims[static_cast<size_t>(cy) * w + cx] = -1;
    }
  }
}

// Anchors restricted to the mask must stay near it.
void VisionCore::keepToTheSubject(const TrackerStep& s) {
  const int w = s.w;
  const float sx = s.sx, sy = s.sy, g = s.g, span = s.span;
  const bool restricted = s.restricted;
  for (size_t i = 0; i < anchors.size(); ++i) {
    AnchorTrack& t = tracks[i];
    if (!restricted || sx <= 0.0f || sy <= 0.0f) {
      t.offSubject = 0.0f;
      continue;
    }
    // The mask is already grown by a cell: the point's own cell must be on it.
    int cx, cy;
    cellOf(s, t, cx, cy);
    const bool resting = length(t.mvx / sx, t.mvy / sy) <= kMovingCellsPerSecond;
    if (mask[static_cast<size_t>(cy) * w + cx] != 0) {
      t.offSubject = 0.0f;
      t.settled = resting ? t.settled + span : 0.0f;
      continue;
    }
    if (!resting) t.settled = 0.0f;
    const float travel = length((t.fx - t.bx) / sx, (t.fy - t.by) / sy);
    const bool stopped = t.settled >= kSettleSeconds && travel >= kTravelSpacings * g && motions[i].state == MotionState::Found;
    t.offSubject = stopped ? 0.0f : t.offSubject + span;
  }
  // Found means found on the subject: a point that stays off the mask may be sliding
  // off the subject's edge, so it counts as lost (takes no new elements, runs out).
  // Off it only a moment, and moving on in this update, the point is taken to follow a
  // part of the subject the mask missed; a point left behind on the room stops at once.
  for (size_t i = 0; i < anchors.size(); ++i) {
    const AnchorTrack& t = tracks[i];
    const bool movingOn = s.sx > 0.0f && s.sy > 0.0f && length(t.fvx / s.sx, t.fvy / s.sy) > kMovingCellsPerSecond;
    if (t.offSubject > 0.0f && !movingOn) {
      // Off the mask and standing still: on the room, with nothing to show.
      anchors[i].lost = std::max(anchors[i].lost, kShownLostSeconds) + span;
    } else if (t.offSubject > kOffMaskGrace || motions[i].state == MotionState::Lost) {
      anchors[i].lost += span;
    } else if (motions[i].state == MotionState::Found) {
      anchors[i].lost = 0.0f;
    }
  }
}

}  // namespace fx
