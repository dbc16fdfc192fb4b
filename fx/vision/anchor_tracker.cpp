// Anchor tracker: each readback, every anchor predicts where its picture point went
// (its last displacement per second) and refines that by matching the grid around it
// (Lucas-Kanade on a two-level pyramid, sub-cell precision); its shown position trails
// the point through the "Smoothing" filter. A cut, a failed match, a contest with an
// older anchor or a long stay off the mask retires it. New points (corner response,
// seeded scatter inside the mask, one per spacing bin) go only where no anchor is; the
// hash places new points and never moves existing ones. No GL, no allocation once the
// grid size and the anchor count have settled.
//
// Sections: helpers | bookkeeping | updateAnchors
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"
#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// ---- helpers ---------------------------------------------------------------------

// Length of (x, y) with exactly rounded operations only: std::hypot may differ in the
// last bit between C libraries, and the Windows build must decide as the Linux one.
float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Luma difference d (-255..255) as d / 255, indexed by d + 255: the division's values
// without a division per cell.
struct GradientTable {
  std::array<float, 511> value{};
};
constexpr GradientTable makeGradientTable() {
  GradientTable t;
  for (int d = -255; d <= 255; ++d) t.value[d + 255] = static_cast<float>(d) / 255.0f;
  return t;
}
constexpr GradientTable kGradient = makeGradientTable();

// Time bucket of the scatter draw: trunc(time / 2), wrapped into 32 bits.
uint32_t scatterEpoch(double time) {
  double t = std::trunc(time * 0.5);
  if (!(std::abs(t) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

// Seconds an anchor may go unmatched (lose contests, or stay away from the mask while
// anchors are restricted to it) before it is retired; 0.3 s when the picture has no
// structure at all.
constexpr float kLostLimit = 0.35f;
constexpr float kNoStructureLimit = 0.3f;
// Two anchor points closer than this (cells) follow the same picture: one too many.
constexpr float kContestCells = 0.5f;
// An anchor shown moving faster than this (cells per second, 16 px/s at 1280 x 720)
// follows a moving subject: the background is not learnt around it, nor for
// kHoldSeconds after. Nor around an anchor on the mask that came from elsewhere (see
// below): a subject that stopped stays subject instead of becoming background and
// leaving a ghost when it moves on. Points born on a ghost never travel.
constexpr float kMovingCellsPerSecond = 2.0f;
// Share of each update's step that the shown velocity takes on. The shown position is
// predicted with it, so a velocity that lags a subject bobbing up and down (a walk)
// puts the lag into every shown step; 0.7 follows such a change within two updates.
constexpr float kShownVelocityBlend = 0.7f;
constexpr float kHoldSeconds = 1.0f;
// A subject that stops becomes background after a few seconds and leaves the mask.
// Its anchors stay when they came from elsewhere (at least kTravelSpacings spacings
// from where they were born) and rested on the mask for kSettleSeconds before it let
// go: points that slid off a moving subject, or sat on a ghost, do neither.
constexpr float kTravelSpacings = 2.0f;
constexpr float kSettleSeconds = 1.0f;

}  // namespace

// ---- bookkeeping -------------------------------------------------------------------

void VisionCore::holdAroundAnchors() {
  const size_t n = gridW > 0 && gridH > 0 ? static_cast<size_t>(gridW) * gridH : 0;
  held.assign(n, 0);
  if (n == 0 || tracks.size() != anchors.size() || frameW <= 0 || frameH <= 0) return;
  const float sx = static_cast<float>(frameW) / static_cast<float>(gridW);
  const float sy = static_cast<float>(frameH) / static_cast<float>(gridH);
  float g = static_cast<float>(std::max(gridW, gridH)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
  // Anchors lie about one spacing apart: squares of that half-width close the gaps.
  const int reach = static_cast<int>(std::lround(g));
  for (size_t i = 0; i < anchors.size(); ++i) {
    const AnchorTrack& t = tracks[i];
    if (t.offSubject > 0.0f || anchors[i].lost > 0.0f) continue;
    // Moving now (or a moment ago), or came from elsewhere and rests on the subject.
    const float travel = length((t.fx - t.bx) / sx, (t.fy - t.by) / sy);
    if (t.holding <= 0.0f && travel < kTravelSpacings * g) continue;
    const int cx = std::clamp(static_cast<int>(std::floor(t.fx / sx)), 0, gridW - 1);
    const int cy = std::clamp(static_cast<int>(std::floor(t.fy / sy)), 0, gridH - 1);
    for (int y = std::max(cy - reach, 0); y <= std::min(cy + reach, gridH - 1); ++y) {
      uint8_t* row = held.data() + static_cast<size_t>(y) * gridW;
      std::fill(row + std::max(cx - reach, 0), row + std::min(cx + reach, gridW - 1) + 1, uint8_t{1});
    }
  }
}

void VisionCore::ageAnchors(float dt) {
  const float step = clampStep(dt);
  for (Anchor& a : anchors) a.age += step;
  // The next update's motion spans these frames too.
  idleTime = std::min(idleTime + step, 1.0f);
}

namespace {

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

}  // namespace

// ---- updateAnchors ---------------------------------------------------------------------

void VisionCore::updateAnchors(float dt, float motionSpan) {
  const float step = clampStep(dt);
  // The motion since the last update also spans the frames without a readback.
  const float span = motionSpan >= 0.0f ? motionSpan : step + idleTime;
  idleTime = 0.0f;
  const int w = gridW, h = gridH;
  const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0;
  const bool usable = n > 0 && cellsMatchGrid();
  const bool restricted = config.anchorsOnSubject && coverage > 0.002f && mask.size() == n;

  syncTracks(anchors, tracks);
  if (pictureCut) {
    // A new shot: nothing the old anchors followed is in it. Elements on them end and
    // new ones spawn on the new picture's points below.
    anchors.clear();
    tracks.clear();
    previousValid = false;
    pictureCut = false;
  }

  // The picture to follow into; a flat one (black, one colour) holds nothing to
  // follow and is not kept as the picture to follow from.
  const bool flat = !usable || cellsAreFlat();
  if (usable) {
    buildBaseLevel(currentLevels[0], cells.data(), restricted ? mask.data() : nullptr, w, h);
    buildCoarseLevel(currentLevels[1], currentLevels[0]);
  }
  auto keepPicture = [&] {
    if (!usable || flat) return;
    std::swap(previousLevels[0], currentLevels[0]);
    std::swap(previousLevels[1], currentLevels[1]);
    showedBackground.assign(showsBackground.begin(), showsBackground.end());
    previousValid = true;
  };

  // ---- corner response: smaller eigenvalue of the 3 x 3 structure tensor ----------
  float rmax = 0.0f;
  if (usable) {
    response.assign(n, 0.0f);
    gradX.resize(n);
    gradY.resize(n);
    // Restricted to the mask, only mask cells take a response: the sums need the rows
    // above and below them, the gradients one column more on either side. The rest of
    // the grid is left as it was (never read).
    int x0 = 1, x1 = w - 2, y0 = 1, y1 = h - 2;  // cells that take a response
    if (restricted) {
      x0 = w, x1 = -1, y0 = h, y1 = -1;
      for (int y = 1; y + 1 < h; ++y) {
        const uint8_t* row = mask.data() + static_cast<size_t>(y) * w;
        // The first and the last cell on the mask, between the side columns.
        int first = w, last = -1;
        int x = 1;
#ifdef GLYPHBOX_VISION_SSE
        // Sixteen cells at a time from the left to the first group holding one, then
        // from the right to the last.
        const __m128i none = _mm_setzero_si128();
        auto onMask = [&](int at) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
          return ~_mm_movemask_epi8(_mm_cmpeq_epi8(v, none)) & 0xFFFF;
        };
        for (; x + 16 < w; x += 16)
          if (onMask(x) != 0) break;
        int end = w - 1;  // cells in [x, end) are left to look at
        for (; end - 16 >= x; end -= 16)
          if (onMask(end - 16) != 0) break;
        for (int k = x; k < end && first == w; ++k)
          if (row[k] != 0) first = k;
        for (int k = end - 1; k >= x && last < 0; --k)
          if (row[k] != 0) last = k;
#else
        for (; x + 1 < w; ++x)
          if (row[x] != 0) {
            first = std::min(first, x);
            last = x;
          }
#endif
        if (last < 0) continue;
        x0 = std::min(x0, first), x1 = std::max(x1, last);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    const int gx0 = std::max(x0 - 1, 0), gx1 = std::min(x1 + 1, w - 1);
    const int gy0 = std::max(y0 - 1, 0), gy1 = std::min(y1 + 1, h - 1);
    const uint8_t* c = cells.data();
    auto luma = [&](int x, int y) { return static_cast<int>(c[(static_cast<size_t>(y) * w + x) * 4]); };
    for (int y = gy0; y <= gy1; ++y) {
      const int ym = std::max(y - 1, 0), yp = std::min(y + 1, h - 1);
      auto gradientsAt = [&](int x) {
        const int xm = std::max(x - 1, 0), xp = std::min(x + 1, w - 1);
        const size_t i = static_cast<size_t>(y) * w + x;
        gradX[i] = kGradient.value[luma(xp, y) - luma(xm, y) + 255];
        gradY[i] = kGradient.value[luma(x, yp) - luma(x, ym) + 255];
      };
      int x = gx0;
#ifdef GLYPHBOX_VISION_SSE
      // Four cells at a time away from the side columns: the division gives the
      // table's values (both are the correctly rounded d / 255).
      if (x == 0) gradientsAt(x++);
      const __m128i low = _mm_set1_epi32(0xFF);
      const __m128 levels = _mm_set1_ps(255.0f);
      auto lumaFour = [&](int cx, int cy) {
        return _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + (static_cast<size_t>(cy) * w + cx) * 4)), low);
      };
      for (; x + 3 <= std::min(gx1, w - 2); x += 4) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const __m128i dx = _mm_sub_epi32(lumaFour(x + 1, y), lumaFour(x - 1, y));
        const __m128i dy = _mm_sub_epi32(lumaFour(x, yp), lumaFour(x, ym));
        _mm_storeu_ps(gradX.data() + i, _mm_div_ps(_mm_cvtepi32_ps(dx), levels));
        _mm_storeu_ps(gradY.data() + i, _mm_div_ps(_mm_cvtepi32_ps(dy), levels));
      }
#endif
      for (; x <= gx1; ++x) gradientsAt(x);
    }
    // The 3 x 3 sums as a row pass then a column pass over the gradient products.
    rowSumXX.resize(n);
    rowSumYY.resize(n);
    rowSumXY.resize(n);
    for (int y = gy0; y <= gy1; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      int x = x0;
#ifdef GLYPHBOX_VISION_SSE
      for (; x + 3 <= x1; x += 4) {
        const float* gxr = gradX.data() + row + x;
        const float* gyr = gradY.data() + row + x;
        const __m128 ax = _mm_loadu_ps(gxr - 1), bx = _mm_loadu_ps(gxr), cx = _mm_loadu_ps(gxr + 1);
        const __m128 ay = _mm_loadu_ps(gyr - 1), by = _mm_loadu_ps(gyr), cy = _mm_loadu_ps(gyr + 1);
        auto sum3 = [](__m128 a0, __m128 a1, __m128 b0, __m128 b1, __m128 c0, __m128 c1) {
          return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, a1), _mm_mul_ps(b0, b1)), _mm_mul_ps(c0, c1));
        };
        _mm_storeu_ps(rowSumXX.data() + row + x, sum3(ax, ax, bx, bx, cx, cx));
        _mm_storeu_ps(rowSumYY.data() + row + x, sum3(ay, ay, by, by, cy, cy));
        _mm_storeu_ps(rowSumXY.data() + row + x, sum3(ax, ay, bx, by, cx, cy));
      }
#endif
      for (; x <= x1; ++x) {
        const size_t i = row + x;
        const float ax = gradX[i - 1], bx = gradX[i], cx = gradX[i + 1];
        const float ay = gradY[i - 1], by = gradY[i], cy = gradY[i + 1];
        rowSumXX[i] = ax * ax + bx * bx + cx * cx;
        rowSumYY[i] = ay * ay + by * by + cy * cy;
        rowSumXY[i] = ax * ay + bx * by + cx * cy;
      }
    }
    const float bias = restricted ? 0.002f : 0.0f;
#ifdef GLYPHBOX_VISION_SSE
    __m128 rmaxLanes = _mm_setzero_ps();
#endif
    for (int y = y0; y <= y1; ++y) {
      int x = x0;
#ifdef GLYPHBOX_VISION_SSE
      // Four cells at a time; a cell off the mask keeps its 0 and does not count for
      // the maximum (which is at least 0 anyway).
      {
        const __m128 halfs = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), biasLanes = _mm_set1_ps(bias);
        const __m128i noBytes = _mm_setzero_si128();
        for (; x + 3 <= x1; x += 4) {
          const size_t i = static_cast<size_t>(y) * w + x;
          __m128 take = _mm_castsi128_ps(_mm_set1_epi32(-1));
          if (restricted) {
            int32_t four;
            std::memcpy(&four, mask.data() + i, 4);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            const __m128i words = _mm_unpacklo_epi8(bytes, noBytes);
            const __m128i off = _mm_cmpeq_epi32(_mm_unpacklo_epi16(words, noBytes), noBytes);
            take = _mm_andnot_ps(_mm_castsi128_ps(off), take);
          }
          auto column = [&](const std::vector<float>& sums) {
            const float* v = sums.data() + i;
            return _mm_add_ps(_mm_add_ps(_mm_loadu_ps(v - w), _mm_loadu_ps(v)), _mm_loadu_ps(v + w));
          };
          const __m128 sxx = column(rowSumXX), syy = column(rowSumYY), sxy = column(rowSumXY);
          const __m128 half = _mm_mul_ps(_mm_sub_ps(sxx, syy), halfs);
          const __m128 arg = _mm_add_ps(_mm_mul_ps(half, half), _mm_mul_ps(sxy, sxy));
          const __m128 mean = _mm_mul_ps(_mm_add_ps(sxx, syy), halfs);
          const __m128 positive = _mm_cmpgt_ps(arg, zero);
          // Where arg is not positive, the root is not taken: its lanes are dropped.
          const __m128 lessRoot = _mm_sub_ps(mean, _mm_sqrt_ps(_mm_and_ps(arg, positive)));
          __m128 r = _mm_or_ps(_mm_and_ps(positive, lessRoot), _mm_andnot_ps(positive, mean));
          r = _mm_and_ps(_mm_add_ps(r, biasLanes), take);
          _mm_storeu_ps(response.data() + i, r);
          rmaxLanes = _mm_max_ps(rmaxLanes, r);
        }
      }
#endif
      for (; x <= x1; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (restricted && mask[i] == 0) continue;
        const float sxx = rowSumXX[i - w] + rowSumXX[i] + rowSumXX[i + w];
        const float syy = rowSumYY[i - w] + rowSumYY[i] + rowSumYY[i + w];
        const float sxy = rowSumXY[i - w] + rowSumXY[i] + rowSumXY[i + w];
        const float half = (sxx - syy) * 0.5f;
        const float arg = half * half + sxy * sxy;
        float r = (sxx + syy) * 0.5f;
        if (arg > 0.0f) r -= std::sqrt(arg);
        r += bias;
        response[i] = r;
        rmax = std::max(rmax, r);
      }
    }
#ifdef GLYPHBOX_VISION_SSE
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, rmaxLanes);
    for (float lane : lanes) rmax = std::max(rmax, lane);
#endif
  }

  // ---- no structure: nothing to follow, let the anchors run out ----------------------
  if (!usable || h < 3 || !(rmax > 0.0f)) {
    for (Anchor& a : anchors) a.lost += span;
    retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kNoStructureLimit; });
    keepPicture();
    return;
  }

  // ---- follow: predict each point, refine it on the grid -----------------------------
  const float sx = static_cast<float>(frameW) / static_cast<float>(w);  // pixels per cell
  const float sy = static_cast<float>(frameH) / static_cast<float>(h);
  const bool canFollow = !flat && previousValid && sx > 0.0f && sy > 0.0f && previousLevels[0].w == w &&
                         previousLevels[0].h == h;
  float g = static_cast<float>(std::max(w, h)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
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
    m.state = followPoint(previousLevels, currentLevels, t.fvx * span / sx, t.fvy * span / sy, FollowDepth::Pyramid, m)
                  ? MotionState::Found
                  : MotionState::Lost;
  }
  // True when the cells around the point showed the background in both pictures (see
  // below, where such points are held still).
  auto onRoom = [&](const PointMotion& m) {
    const int cx = static_cast<int>(std::floor(m.u)), cy = static_cast<int>(std::floor(m.v));
    bool room = true;
    for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, h - 1) && room; ++j)
      for (int k = std::max(cx - 1, 0); k <= std::min(cx + 1, w - 1) && room; ++k) {
        const size_t c = static_cast<size_t>(j) * w + k;
        room = showedBackground[c] && showsBackground[c];
      }
    return room;
  };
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
      if (roomKnown && onRoom(m)) continue;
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
      if (followPoint(previousLevels, currentLevels, sumU / sumW, sumV / sumW, FollowDepth::FineOnly, again)) {
        again.strength = m.strength;  // still weak: it must not guide others
        again.state = MotionState::Found;
        m = again;
      }
    }
  }

  // A point whose surroundings showed the background in both pictures lies on the still
  // room: whatever moves at the edge of its window (a subject passing by, the motion a
  // plain window would borrow or keep from its last step), it stays where it is.
  if (canFollow && showedBackground.size() == n && showsBackground.size() == n) {
    for (PointMotion& m : motions) {
      if (m.state == MotionState::Held || !onRoom(m)) continue;
      m.du = m.dv = 0.0f;
      m.state = MotionState::Found;
    }
  }

  // Points and shown positions. The shown position is predicted by its own velocity
  // and pulled toward the point by the smoothing share, so steady motion is followed
  // without lag while the share still calms the jitter of the match. Retention is the
  // part of the way not covered in 1/60 s, 1 - (1 - 0.85 x smoothing), kept in that
  // form: in single precision it rounds 0.85 x smoothing to the spacing of numbers
  // near 1, and writing 0.85 x smoothing alone would change the last bits of the share
  // and so every shown position.
  const float retention = 1.0f - (1.0f - 0.85f * clamp01(config.smoothing));
  const float share = 1.0f - std::pow(retention, std::max(60.0f * span, 0.05f));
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
      t.fx = nx;
      t.fy = ny;
      const float px = a.x + a.vx * span, py = a.y + a.vy * span;
      a.x = px + (t.fx - px) * share;
      a.y = py + (t.fy - py) * share;
      if (span > 1e-4f) {
        a.vx += ((a.x - ox) / span - a.vx) * kShownVelocityBlend;
        a.vy += ((a.y - oy) / span - a.vy) * kShownVelocityBlend;
      }
      t.holding = length(a.vx / sx, a.vy / sy) > kMovingCellsPerSecond ? kHoldSeconds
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

  // Points born on the first picture of the history that were moving at once, and went
  // away, show where that picture caught a moving subject: the background there is that
  // subject, no background to keep. (A point of the still room that a subject passing
  // later carries along is no such point.)
  if (firstPictureLeft.size() == n && sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(std::lround(g));
    for (size_t i = 0; i < tracks.size(); ++i) {
      AnchorTrack& t = tracks[i];
      if (t.firstPicture == FirstPicture::Unmatched) {
        const PointMotion& m = motions[i];
        const bool moving = m.state == MotionState::Found && span > 1e-4f && length(m.du, m.dv) > kMovingCellsPerSecond * span;
        if (moving) t.firstPicture = FirstPicture::MovedAtOnce;
        else if (m.state == MotionState::Found || historyCount > 1) t.firstPicture = FirstPicture::No;
      }
      if (t.firstPicture != FirstPicture::MovedAtOnce || length((t.fx - t.bx) / sx, (t.fy - t.by) / sy) < kTravelSpacings * g) continue;
      t.firstPicture = FirstPicture::Marked;
      const int bx = std::clamp(static_cast<int>(std::floor(t.bx / sx)), 0, w - 1);
      const int by = std::clamp(static_cast<int>(std::floor(t.by / sy)), 0, h - 1);
      for (int y = std::max(by - reach, 0); y <= std::min(by + reach, h - 1); ++y) {
        uint8_t* row = firstPictureLeft.data() + static_cast<size_t>(y) * w;
        std::fill(row + std::max(bx - reach, 0), row + std::min(bx + reach, w - 1) + 1, uint8_t{1});
      }
    }
  }

  // ---- contests: one picture point, one anchor ----------------------------------------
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
  auto cellOf = [&](const AnchorTrack& t, int& cx, int& cy) {
    cx = std::clamp(static_cast<int>(std::floor(t.fx / sx)), 0, w - 1);
    cy = std::clamp(static_cast<int>(std::floor(t.fy / sy)), 0, h - 1);
  };
  if (canFollow) {
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != MotionState::Found) continue;
      const AnchorTrack& t = tracks[idx];
      int cx, cy;
      cellOf(t, cx, cy);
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
        motions[idx].state = MotionState::Lost;
        continue;
      }
      int32_t& claim = claims[static_cast<size_t>(cy) * w + cx];
      if (claim < 0) claim = idx;
    }
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != MotionState::Found) continue;
      int cx, cy;
      cellOf(tracks[idx], cx, cy);
      claims[static_cast<size_t>(cy) * w + cx] = -1;
    }
  }
  // ---- the subject: anchors restricted to the mask must stay near it ---------------------
  for (size_t i = 0; i < anchors.size(); ++i) {
    AnchorTrack& t = tracks[i];
    if (!restricted || sx <= 0.0f || sy <= 0.0f) {
      t.offSubject = 0.0f;
      continue;
    }
    // The mask is already grown by a cell: the point's own cell must be on it.
    int cx, cy;
    cellOf(t, cx, cy);
    const bool resting = length(anchors[i].vx / sx, anchors[i].vy / sy) <= kMovingCellsPerSecond;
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
  // Found means found on the subject: a point that left the mask may be sliding off
  // the subject's edge, so it counts as lost (takes no new elements, runs out).
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (tracks[i].offSubject > 0.0f) anchors[i].lost += span;
    else if (motions[i].state == MotionState::Found) anchors[i].lost = 0.0f;
    else if (motions[i].state == MotionState::Lost) anchors[i].lost += span;
  }
  retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kLostLimit; });

  // ---- new points, only where no anchor is ------------------------------------------
  // Cells within three quarters of the spacing of a living anchor's point take no new
  // point: the places already followed keep their anchors and ids.
  blocked.assign(n, 0);
  if (sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(0.75f * g);
    for (const AnchorTrack& t : tracks) {
      int cx, cy;
      cellOf(t, cx, cy);
      for (int j = std::max(cy - reach, 0); j <= std::min(cy + reach, h - 1); ++j) {
        uint8_t* row = blocked.data() + static_cast<size_t>(j) * w;
        std::fill(row + std::max(cx - reach, 0), row + std::min(cx + reach, w - 1) + 1, uint8_t{1});
      }
    }
  }

  // Walking all candidates by score and skipping taken bins accepts exactly the best
  // candidate of each bin, in score order; so keep each bin's best and sort only those.
  const int binsX = std::max(static_cast<int>(std::ceil(static_cast<float>(w) / g)), 1);
  const int binsY = std::max(static_cast<int>(std::ceil(static_cast<float>(h) / g)), 1);
  binOfColumn.resize(static_cast<size_t>(w));
  binOfRow.resize(static_cast<size_t>(h));
  auto binOf = [g](int cell, int bins) {
    return std::min(static_cast<int>(std::floor(static_cast<float>(cell) / g)), bins - 1);
  };
  for (int x = 0; x < w; ++x) binOfColumn[x] = binOf(x, binsX);
  for (int y = 0; y < h; ++y) binOfRow[y] = binOf(y, binsY);
  binBest.assign(static_cast<size_t>(binsX) * binsY, Candidate{0.0f, -1});
  auto better = [](const Candidate& a, const Candidate& b) {
    // Ties go to the lower cell so equal inputs give equal anchors.
    return a.score > b.score || (a.score == b.score && a.cell < b.cell);
  };
  auto offer = [&](int x, int y, Candidate cand) {
    Candidate& best = binBest[static_cast<size_t>(binOfRow[y]) * binsX + binOfColumn[x]];
    if (best.cell < 0 || better(cand, best)) best = cand;
  };

  const float scatter = clamp01(config.anchorScatter);
  const uint32_t epoch = scatterEpoch(time) * 7919u;
  auto consider = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * w + x;
    if (blocked[i]) return;
    const uint32_t hcell = 31u * static_cast<uint32_t>(i);
    const float r = response[i];
    if (restricted && scatter > 0.0f && mask[i] != 0) {
      // Only inside the grown mask's outer ring, which is mostly background. The
      // frame's edge is no outline: a subject entering there is cut by it.
      if ((x > 0 && !mask[i - 1]) || (x + 1 < w && !mask[i + 1]) || (y > 0 && !mask[i - w]) ||
          (y + 1 < h && !mask[i + w]))
        return;
      const float u = unit24(lowbias32(hcell + epoch));
      const float rel = r / rmax;
      offer(x, y, {((u - rel) * scatter + rel) * rmax + 1e-6f, static_cast<int32_t>(i)});
    } else if (r > 0.04f * rmax) {
      offer(x, y, {unit24(lowbias32(hcell)) * rmax * 0.02f + r, static_cast<int32_t>(i)});
    }
  };
  for (int y = 0; y < h; ++y) {
    int x = 0;
#ifdef GLYPHBOX_VISION_SSE
    // Sixteen cells at a time, visiting only those that may offer a point: not
    // blocked and, restricted, on the mask (off it the response is 0).
    const uint8_t* blockedRow = blocked.data() + static_cast<size_t>(y) * w;
    const uint8_t* maskRow = restricted ? mask.data() + static_cast<size_t>(y) * w : nullptr;
    const __m128i none = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
      __m128i open = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blockedRow + x)), none);
      if (maskRow)
        open = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x)), none), open);
      const int bits = _mm_movemask_epi8(open);
      for (int b = 0; (bits >> b) != 0; ++b)
        if ((bits >> b) & 1) consider(x + b, y);
    }
#endif
    for (; x < w; ++x) consider(x, y);
  }
  candidates.clear();
  candidates.reserve(binBest.size());
  for (const Candidate& c : binBest)
    if (c.cell >= 0) candidates.push_back(c);
  std::sort(candidates.begin(), candidates.end(), better);

  // The bin winners, refined toward the response's centre of mass.
  const size_t pointLimit = std::max<size_t>(2 * static_cast<size_t>(std::max(config.maxAnchors, 0)), 8);
  points.clear();
  points.reserve(std::min(pointLimit, binBest.size()));
  for (const Candidate& cand : candidates) {
    if (points.size() >= pointLimit) break;
    const int x = cand.cell % w, y = cand.cell / w;
    float wsum = 0, dx = 0, dy = 0;
    for (int j = -1; j <= 1; ++j) {
      if (y + j < 0 || y + j >= h) continue;
      for (int k = -1; k <= 1; ++k) {
        if (x + k < 0 || x + k >= w) continue;
        const float wt = std::max(response[static_cast<size_t>(y + j) * w + x + k], 0.0f);
        wsum += wt;
        dx += k * wt;
        dy += j * wt;
      }
    }
    if (wsum > 0.0f) {
      dx /= wsum;
      dy /= wsum;
    } else {
      dx = dy = 0.0f;
    }
    points.push_back({(x + 0.5f + dx) * sx, (y + 0.5f + dy) * sy, false});
  }

  // ---- the budget: new points on the subject before anchors that lost it ---------------
  // When the list is full, anchors that are lost, or away from the mask, give their
  // places to new points, the longest gone first (equal times: the lower id).
  const int32_t limit = std::max(config.maxAnchors, 0);
  const size_t room = anchors.size() < static_cast<size_t>(limit) ? static_cast<size_t>(limit) - anchors.size() : 0;
  if (points.size() > room) {
    evictOrder.clear();
    for (size_t i = 0; i < anchors.size(); ++i)
      if (anchors[i].lost > 0.0f || tracks[i].offSubject > 0.0f) evictOrder.push_back(static_cast<int32_t>(i));
    auto gone = [&](int32_t i) { return std::max(anchors[i].lost, tracks[i].offSubject); };
    std::sort(evictOrder.begin(), evictOrder.end(),
              [&](int32_t a, int32_t b) { return gone(a) != gone(b) ? gone(a) > gone(b) : a < b; });
    const size_t evict = std::min(evictOrder.size(), points.size() - room);
    if (evict > 0) {
      for (PointMotion& m : motions) m.state = MotionState::Lost;
      for (size_t k = 0; k < evict; ++k) motions[evictOrder[k]].state = MotionState::Evicted;
      retireAnchors(anchors, tracks, [&](size_t i) { return motions[i].state == MotionState::Evicted; });
    }
  }

  // ---- new anchors on the points ---------------------------------------------------------
  if (config.maxAnchors > 0) {
    const size_t cap = std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096);
    anchors.reserve(cap);
    tracks.reserve(cap);
  }
  for (AnchorPoint& pt : points) {
    if (static_cast<int32_t>(anchors.size()) >= config.maxAnchors) break;
    Anchor a;
    a.id = nextAnchorId;
    // Wrap long before signed overflow; by then every low id is long gone.
    nextAnchorId = nextAnchorId < INT32_MAX ? nextAnchorId + 1 : 1;
    a.x = pt.x;
    a.y = pt.y;
    a.seed = unit24(lowbias32(static_cast<uint32_t>(a.id) * 0x9E3779B1u));
    anchors.push_back(a);
    AnchorTrack t;
    t.id = a.id;
    t.fx = t.bx = pt.x;
    t.fy = t.by = pt.y;
    t.firstPicture = historyRestarted ? FirstPicture::Unmatched : FirstPicture::No;
    tracks.push_back(t);
    pt.taken = true;
  }
  // Ids only grow, so appending kept the order; after the wrap both lists sort alike.
  auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
  if (!std::is_sorted(anchors.begin(), anchors.end(), byId)) {
    std::sort(anchors.begin(), anchors.end(), byId);
    std::sort(tracks.begin(), tracks.end(), byId);
  }
  keepPicture();
}

}  // namespace fx
