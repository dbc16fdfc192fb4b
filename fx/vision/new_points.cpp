// New anchors for the tracker: candidate points where the corner response is high (or,
// inside the mask, a seeded scatter), one per spacing bin and only where no shown anchor
// is; an anchor hidden for having lost its point gives its place to a new point there,
// and when the list is full, anchors that lost their point give their places to them.
// The hash places new points and never moves existing ones.
#include <algorithm>
#include <cstdint>
#include <cmath>

#include "fx/hash.h"
#include "fx/vision/tracker_rules.h"  // and vision_core.h
#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// Time bucket of the scatter draw: trunc(time / 2), wrapped into 32 bits.
uint32_t scatterEpoch(double time) {
  double t = std::trunc(time * 0.5);
  if (!(std::abs(t) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

}  // namespace

void VisionCore::findNewPoints(const TrackerStep& s, float rmax) {
  const int w = s.w, h = s.h;
  const size_t n = s.n;
  const float sx = s.sx, sy = s.sy, g = s.g;
  const bool restricted = s.restricted;
  // Cells within three quarters of the spacing of a shown anchor's point take no new
  // point: the places already followed keep their anchors and ids. A hidden anchor (lost
  // for a while) holds its place only until a new point there takes it over.
  blocked.assign(n, 0);
  givenWay.assign(n, 0);
  if (sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(0.75f * g);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < tracks.size(); ++i) {
        const bool shown = anchorShown(anchors[i]);
        if (shown != (pass == 0)) continue;
        int cx, cy;
        cellOf(s, tracks[i], cx, cy);
        for (int j = std::max(cy - reach, 0); j <= std::min(cy + reach, h - 1); ++j) {
          const size_t row = static_cast<size_t>(j) * w;
          for (int k = std::max(cx - reach, 0); k <= std::min(cx + reach, w - 1); ++k) {
            if (shown) blocked[row + k] = 1;
            else if (!blocked[row + k]) givenWay[row + k] = anchors[i].id;
          }
        }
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
    if (simd) {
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
}

void VisionCore::makeRoomForNewPoints() {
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
}

void VisionCore::addAnchorsOnPoints(const TrackerStep& s) {
  replaced.clear();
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
    if (givenWay.size() == s.n && s.sx > 0.0f && s.sy > 0.0f) {
      int cx, cy;
      cellOf(s, t, cx, cy);
      const int32_t hidden = givenWay[static_cast<size_t>(cy) * s.w + cx];
      if (hidden != 0 && std::find(replaced.begin(), replaced.end(), hidden) == replaced.end()) replaced.push_back(hidden);
    }
  }
  // The hidden anchors whose places the new points took: two anchors on one place would
  // contest it, and the older (hidden) one would win it back.
  if (!replaced.empty()) {
    retireAnchors(anchors, tracks, [&](size_t i) {
      return std::find(replaced.begin(), replaced.end(), anchors[i].id) != replaced.end();
    });
  }
  // Ids only grow, so appending kept the order; after the wrap both lists sort alike.
  auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
  if (!std::is_sorted(anchors.begin(), anchors.end(), byId)) {
    std::sort(anchors.begin(), anchors.end(), byId);
    std::sort(tracks.begin(), tracks.end(), byId);
  }
}

}  // namespace fx
