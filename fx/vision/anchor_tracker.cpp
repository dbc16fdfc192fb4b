// Anchor tracker: finds well-spread feature points on each readback (corner response,
// seeded scatter inside the mask, one point per spacing bin) and matches the existing
// anchors to them, oldest first, so long-lived anchors keep their ids. No GL.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"

namespace fx {

namespace {

float clampStep(float dt) { return dt > 0.0f ? std::min(dt, 0.25f) : 0.0f; }

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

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

}  // namespace

void VisionCore::ageAnchors(float dt) {
  const float step = clampStep(dt);
  for (Anchor& a : anchors) a.age += step;
}

void VisionCore::updateAnchors(float dt) {
  const float step = clampStep(dt);
  const int w = gridW, h = gridH;
  const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0;
  const bool usable = n > 0 && cellsMatchGrid();
  const bool restricted =
      config.anchorsOnSubject && coverage > 0.002f && mask.size() == n;

  // ---- corner response: smaller eigenvalue of the 3 x 3 structure tensor ----------
  float rmax = 0.0f;
  if (usable) {
    response.assign(n, 0.0f);
    gradX.resize(n);
    gradY.resize(n);
    const uint8_t* c = cells.data();
    auto luma = [&](int x, int y) { return static_cast<int>(c[(static_cast<size_t>(y) * w + x) * 4]); };
    for (int y = 0; y < h; ++y) {
      const int ym = std::max(y - 1, 0), yp = std::min(y + 1, h - 1);
      for (int x = 0; x < w; ++x) {
        const int xm = std::max(x - 1, 0), xp = std::min(x + 1, w - 1);
        const size_t i = static_cast<size_t>(y) * w + x;
        gradX[i] = kGradient.value[luma(xp, y) - luma(xm, y) + 255];
        gradY[i] = kGradient.value[luma(x, yp) - luma(x, ym) + 255];
      }
    }
    // The 3 x 3 sums as a row pass then a column pass over the gradient products.
    rowSumXX.resize(n);
    rowSumYY.resize(n);
    rowSumXY.resize(n);
    for (int y = 0; y < h; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = 1; x + 1 < w; ++x) {
        const size_t i = row + x;
        const float ax = gradX[i - 1], bx = gradX[i], cx = gradX[i + 1];
        const float ay = gradY[i - 1], by = gradY[i], cy = gradY[i + 1];
        rowSumXX[i] = ax * ax + bx * bx + cx * cx;
        rowSumYY[i] = ay * ay + by * by + cy * cy;
        rowSumXY[i] = ax * ay + bx * by + cx * cy;
      }
    }
    const float bias = restricted ? 0.002f : 0.0f;
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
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
  }

  // ---- no structure: nothing to follow, let the anchors run out ----------------------
  if (!usable || h < 3 || !(rmax > 0.0f)) {
    for (Anchor& a : anchors) a.lost += step;
    anchors.erase(std::remove_if(anchors.begin(), anchors.end(), [](const Anchor& a) { return a.lost > 0.3f; }),
                  anchors.end());
    return;
  }

  // ---- candidates, one per spacing bin ---------------------------------------------
  // Walking all candidates by score and skipping taken bins accepts exactly the best
  // candidate of each bin, in score order; so keep each bin's best and sort only those.
  float g = static_cast<float>(std::max(w, h)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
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
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint32_t hcell = 31u * static_cast<uint32_t>(i);
      const float r = response[i];
      if (restricted && scatter > 0.0f && mask[i] != 0) {
        const float u = unit24(lowbias32(hcell + epoch));
        const float rel = r / rmax;
        offer(x, y, {((u - rel) * scatter + rel) * rmax + 1e-6f, static_cast<int32_t>(i)});
      } else if (r > 0.04f * rmax) {
        offer(x, y, {unit24(lowbias32(hcell)) * rmax * 0.02f + r, static_cast<int32_t>(i)});
      }
    }
  }
  candidates.clear();
  candidates.reserve(binBest.size());
  for (const Candidate& c : binBest)
    if (c.cell >= 0) candidates.push_back(c);
  std::sort(candidates.begin(), candidates.end(), better);

  // ---- points: the bin winners, refined toward the response's centre of mass ----------
  const size_t pointLimit = std::max<size_t>(2 * static_cast<size_t>(std::max(config.maxAnchors, 0)), 8);
  const float sx = static_cast<float>(frameW) / static_cast<float>(w);
  const float sy = static_cast<float>(frameH) / static_cast<float>(h);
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

  // ---- matching, oldest anchor first ------------------------------------------------
  const float radius = g * 2.2f * sx;
  const float radiusSq = radius * radius;
  const float retention = 1.0f - (1.0f - 0.85f * clamp01(config.smoothing));
  const float share = 1.0f - std::pow(retention, std::max(60.0f * step, 0.05f));

  if (config.maxAnchors > 0) ageOrder.reserve(std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096));
  ageOrder.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) ageOrder[i] = static_cast<int32_t>(i);
  // Equal ages keep id order (anchors are sorted by id), so the result is reproducible;
  // a plain sort with that tie-break needs no temporary buffer, unlike a stable sort.
  std::sort(ageOrder.begin(), ageOrder.end(), [&](int32_t a, int32_t b) {
    return anchors[a].age != anchors[b].age ? anchors[a].age > anchors[b].age : a < b;
  });

  for (int32_t idx : ageOrder) {
    Anchor& a = anchors[idx];
    a.age += step;
    int best = -1;
    float bestSq = radiusSq;
    for (size_t p = 0; p < points.size(); ++p) {
      if (points[p].taken) continue;
      const float ddx = points[p].x - a.x, ddy = points[p].y - a.y;
      const float dsq = ddx * ddx + ddy * ddy;
      if (dsq < bestSq) {
        bestSq = dsq;
        best = static_cast<int>(p);
      }
    }
    if (best < 0) {
      a.lost += step;
      continue;
    }
    AnchorPoint& pt = points[best];
    pt.taken = true;
    const float ox = a.x, oy = a.y;
    a.x += (pt.x - a.x) * share;
    a.y += (pt.y - a.y) * share;
    if (step > 1e-4f) {
      a.vx += ((a.x - ox) / step - a.vx) * 0.3f;
      a.vy += ((a.y - oy) / step - a.vy) * 0.3f;
    }
    a.lost = 0.0f;
  }

  anchors.erase(std::remove_if(anchors.begin(), anchors.end(), [](const Anchor& a) { return a.lost > 0.35f; }),
                anchors.end());

  // ---- new anchors on the points nobody claimed --------------------------------------
  if (config.maxAnchors > 0) anchors.reserve(std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096));
  for (const AnchorPoint& pt : points) {
    if (pt.taken) continue;
    if (static_cast<int32_t>(anchors.size()) >= config.maxAnchors) break;
    Anchor a;
    a.id = nextAnchorId;
    // Wrap long before signed overflow; by then every low id is long gone.
    nextAnchorId = nextAnchorId < INT32_MAX ? nextAnchorId + 1 : 1;
    a.x = pt.x;
    a.y = pt.y;
    a.seed = unit24(lowbias32(static_cast<uint32_t>(a.id) * 0x9E3779B1u));
    anchors.push_back(a);
  }
  // Ids only grow, so appending kept the order; this is a cheap guarantee.
  if (!std::is_sorted(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.id < b.id; }))
    std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.id < b.id; });
}

}  // namespace fx
