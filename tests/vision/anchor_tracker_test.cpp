// Anchor tracker on hand-made cells (no GL): corner response against a direct
// eigenvalue formula, where new points go, contests for one point, the smoothing of
// the shown position, limits, determinism and storage reuse.
//
// Sections: hand-made cells, corner response, where new points go,
// contests for one point, lost and moving points, smoothing and limits,
// determinism and storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"
#include "support/scene.h"

using fx::Anchor;
using fx::DetectConfig;
using fx::DetectMode;
using fx::VisionCore;

namespace {

// ---- hand-made cells ----------------------------------------------------------------

void setGrid(VisionCore& core, int w, int h, int frameW, int frameH, uint8_t l = 0) {
  core.gridW = w;
  core.gridH = h;
  core.frameW = frameW;
  core.frameH = frameH;
  core.cells.assign(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    core.cells[i * 4] = l;
    core.cells[i * 4 + 1] = 255;
  }
}

void setL(VisionCore& core, int x, int y, uint8_t l) { core.cells[(static_cast<size_t>(y) * core.gridW + x) * 4] = l; }

Anchor makeAnchor(int id, float x, float y, float age) {
  Anchor a;
  a.id = id;
  a.x = x;
  a.y = y;
  a.age = age;
  return a;
}

// A natural-looking picture: smooth value noise with some grain, plus a bright disc
// of radius `radius` cells swinging left and right with frame f.
void naturalScene(VisionCore& core, int f, float radius) {
  const int w = core.gridW, h = core.gridH;
  auto lattice = [](int x, int y) { return fx::unit24(fx::lowbias32(uint32_t(x * 7919 + y * 104729 + 17))); };
  const float cx = w * 0.5f + std::sin(f * 0.02f) * w * 0.3f;
  const float cy = h * 0.5f + std::sin(f * 0.05f) * h * 0.15f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float fx0 = x / 8.0f, fy0 = y / 8.0f;
      int ix = static_cast<int>(fx0), iy = static_cast<int>(fy0);
      float tx = fx0 - ix, ty = fy0 - iy;
      float top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * tx;
      float bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * tx;
      float v = 30 + 80 * (top + (bottom - top) * ty) + 12 * fx::unit24(fx::lowbias32(uint32_t(y * w + x)));
      float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      if (d < radius) v = 225 + 25 * fx::unit24(fx::lowbias32(uint32_t(y * w + x) ^ 0xABCDu));
      setL(core, x, y, static_cast<uint8_t>(std::min(v, 255.0f)));
    }
  }
}

// Smallest eigenvalue of the 3 x 3 structure tensor at (x, y), straight from the
// definition, in double.
double referenceResponse(const VisionCore& core, int x, int y) {
  const int w = core.gridW, h = core.gridH;
  auto L = [&](int cx, int cy) { return core.cells[(static_cast<size_t>(cy) * w + cx) * 4] / 255.0; };
  double sxx = 0, syy = 0, sxy = 0;
  for (int j = y - 1; j <= y + 1; ++j) {
    for (int k = x - 1; k <= x + 1; ++k) {
      double gx = L(std::min(k + 1, w - 1), j) - L(std::max(k - 1, 0), j);
      double gy = L(k, std::min(j + 1, h - 1)) - L(k, std::max(j - 1, 0));
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  const double trace = sxx + syy, det = sxx * syy - sxy * sxy;
  return (trace - std::sqrt(std::max(trace * trace - 4 * det, 0.0))) / 2;
}

}  // namespace

// ---- corner response ----------------------------------------------------------------

// Restricted to the mask, the tensor is only worked out around the mask: a second
// update in the same tracker, with a new picture and the mask moved against the grid's
// far corner, must not see anything left from the first.
TEST(AnchorTracker, CornerResponseIsTheSmallerEigenvalue) {
  for (bool restricted : {false, true}) {
    VisionCore core;
    setGrid(core, 12, 10, 120, 100);
    struct Pass {
      uint32_t seed;
      int mx0, mx1, my0, my1;  // mask rectangle, inclusive
    } passes[] = {{99, 3, 8, 2, 7}, {7, 7, 11, 5, 9}};
    for (const Pass& p : passes) {
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) setL(core, x, y, uint8_t(fx::lowbias32(uint32_t(y * 12 + x + p.seed)) & 0xFF));
      // A straight edge has one zero eigenvalue: keep one in the picture.
      for (int y = 0; y < 10; ++y) setL(core, 0, y, 0), setL(core, 1, y, 0), setL(core, 2, y, 255);
      core.mask.assign(120, 0);
      for (int y = p.my0; y <= p.my1; ++y)
        for (int x = p.mx0; x <= p.mx1; ++x) core.mask[y * 12 + x] = 255;
      core.coverage = restricted ? (p.mx1 - p.mx0 + 1) * (p.my1 - p.my0 + 1) / 120.0f : 0.0f;
      core.updateAnchors(1.0f / 60);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
          const bool interior = x >= 1 && x <= 10 && y >= 1 && y <= 8;
          const bool counted = interior && (!restricted || core.mask[y * 12 + x] != 0);
          const double expected = counted ? referenceResponse(core, x, y) + (restricted ? 0.002 : 0.0) : 0.0;
          EXPECT_NEAR(core.response[y * 12 + x], expected, 1e-5 + 1e-5 * expected)
              << x << "," << y << (restricted ? " restricted" : "") << ", picture " << p.seed;
        }
      }
    }
  }
}

// ---- where new points go ------------------------------------------------------------

namespace {

// The point search done the slow, obvious way: every cell not blocked by a shown
// anchor is scored (inside the mask only where its neighbours in the grid are mask
// too), all
// of them sorted best first (ties to the lower cell), walked in order, a candidate
// skipped when its bin is taken, stopping at the point limit. The blocked cells are
// the tracker's own (anchors it evicted afterwards blocked too); that every old anchor
// still living and shown blocks three quarters of a spacing around its point
// (Chebyshev, whole cells) is checked here as well.
std::vector<fx::AnchorPoint> referencePoints(const VisionCore& core, int firstNewId) {
  const int w = core.gridW, h = core.gridH;
  const DetectConfig& cfg = core.config;
  const bool restricted = cfg.anchorsOnSubject && core.coverage > 0.002f;
  float rmax = 0;
  for (float r : core.response) rmax = std::max(rmax, r);
  const float s = std::clamp(cfg.anchorScatter, 0.0f, 1.0f);
  const uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(core.time * 0.5));
  const float g = std::max(std::max(w, h) * cfg.anchorSpacing, 1.0f);
  const int reach = static_cast<int>(0.75f * g);
  for (size_t i = 0; i < core.tracks.size(); ++i) {
    const fx::AnchorTrack& tr = core.tracks[i];
    // A hidden anchor (lost for a while) blocks nothing: a new point may replace it.
    if (tr.id >= firstNewId || !fx::anchorShown(core.anchors[i])) continue;
    const float cellW = static_cast<float>(core.frameW) / w, cellH = static_cast<float>(core.frameH) / h;
    const int ax = std::clamp(int(std::floor(tr.fx / cellW)), 0, w - 1);
    const int ay = std::clamp(int(std::floor(tr.fy / cellH)), 0, h - 1);
    for (int y = std::max(ay - reach, 0); y <= std::min(ay + reach, h - 1); ++y)
      for (int x = std::max(ax - reach, 0); x <= std::min(ax + reach, w - 1); ++x)
        EXPECT_TRUE(core.blocked[y * w + x]) << "anchor " << tr.id << " does not block cell " << x << "," << y;
  }
  auto nearAnchor = [&](int x, int y) { return core.blocked[y * w + x] != 0; };
  std::vector<std::pair<float, int>> cands;
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    if (nearAnchor(x, y)) continue;
    const float r = core.response[i];
    const uint32_t hc = 31u * uint32_t(i);
    if (restricted && s > 0 && core.mask[i] != 0) {
      const bool interior = (x == 0 || core.mask[i - 1]) && (x + 1 == w || core.mask[i + 1]) &&
                            (y == 0 || core.mask[i - w]) && (y + 1 == h || core.mask[i + w]);
      if (!interior) continue;
      const float u = fx::unit24(fx::lowbias32(hc + t * 7919u));
      cands.push_back({((u - r / rmax) * s + r / rmax) * rmax + 1e-6f, i});
    } else if (r > 0.04f * rmax) {
      cands.push_back({fx::unit24(fx::lowbias32(hc)) * rmax * 0.02f + r, i});
    }
  }
  std::sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  const int binsX = std::max(int(std::ceil(w / g)), 1), binsY = std::max(int(std::ceil(h / g)), 1);
  std::vector<bool> taken(binsX * binsY, false);
  const size_t limit = std::max(2 * cfg.maxAnchors, 8);
  std::vector<fx::AnchorPoint> pts;
  for (const auto& c : cands) {
    if (pts.size() >= limit) break;
    const int x = c.second % w, y = c.second / w;
    const int bin = std::min(int(std::floor(y / g)), binsY - 1) * binsX + std::min(int(std::floor(x / g)), binsX - 1);
    if (taken[bin]) continue;
    taken[bin] = true;
    float ws = 0, dx = 0, dy = 0;
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k)
        if (x + k >= 0 && x + k < w && y + j >= 0 && y + j < h) {
          const float wt = std::max(core.response[(y + j) * w + x + k], 0.0f);
          ws += wt, dx += k * wt, dy += j * wt;
        }
    if (ws > 0) dx /= ws, dy /= ws;
    else dx = dy = 0;
    pts.push_back({(x + 0.5f + dx) * core.frameW / w, (y + 0.5f + dy) * core.frameH / h, false});
  }
  return pts;
}

}  // namespace

// A portrait frame's grid is 90 cells wide, not a multiple of sixteen: the cells past
// the last group of sixteen in each row are looked at one by one.
TEST(AnchorTracker, PointsMatchTheSlowCandidateWalk) {
  struct Case {
    const char* what;
    bool onSubject;
    float scatter, spacing;
    int maxAnchors;
    int frameW = 1280, frameH = 720;
  };
  const Case cases[] = {
      {"effect defaults", true, 0.7f, 0.02f, 240},
      {"no scatter", true, 0.0f, 0.02f, 240},
      {"whole picture", false, 0.7f, 0.02f, 240},
      {"point limit reached", true, 0.7f, 0.02f, 10},
      {"wide spacing", false, 0.7f, 0.05f, 240},
      {"portrait, whole picture", false, 0.7f, 0.02f, 240, 720, 1280},
      {"portrait, effect defaults", true, 0.7f, 0.02f, 240, 720, 1280},
  };
  for (const Case& c : cases) {
    size_t compared = 0;
    VisionCore core;
    int gridW = 0, gridH = 0;
    fx::analysisGridSize(c.frameW, c.frameH, gridW, gridH);
    setGrid(core, gridW, gridH, c.frameW, c.frameH);
    DetectConfig cfg;
    cfg.anchorsOnSubject = c.onSubject;
    cfg.anchorScatter = c.scatter;
    cfg.anchorSpacing = c.spacing;
    cfg.maxAnchors = c.maxAnchors;
    for (int f = 0; f < 40; ++f) {
      naturalScene(core, f, 20.0f);
      core.time = 3.7 + f / 60.0;
      core.config = cfg;
      core.updateBackground(core.time);
      core.buildMask(cfg);
      const int firstNewId = core.nextAnchorId;
      core.updateAnchors(1.0f / 60);
      // Every update: the first places points everywhere, later ones fill the gaps.
      const auto want = referencePoints(core, firstNewId);
      ASSERT_EQ(core.points.size(), want.size()) << c.what << " frame " << f;
      compared += want.size();
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(core.points[i].x, want[i].x) << c.what << " point " << i;
        EXPECT_FLOAT_EQ(core.points[i].y, want[i].y) << c.what << " point " << i;
      }
    }
    EXPECT_GT(compared, 10u) << c.what << ": too few new points to compare";
  }
}

TEST(AnchorTracker, FlatPictureWithoutRestrictionLosesEveryAnchor) {
  VisionCore core;
  setGrid(core, 160, 90, 640, 360, 0);
  for (int i = 0; i < 5; ++i) core.anchors.push_back(makeAnchor(i + 1, 100.0f + i * 50, 100.0f, 1.0f));
  core.nextAnchorId = 6;
  core.coverage = 0;  // anchorsOnSubject but an empty mask: unrestricted
  for (int f = 1; f <= 19; ++f) {
    core.updateAnchors(1.0f / 60);
    if (f == 17) {
      ASSERT_EQ(core.anchors.size(), 5u);
      EXPECT_NEAR(core.anchors[0].lost, 17.0f / 60, 1e-5);
      EXPECT_EQ(core.anchors[0].age, 1.0f) << "no ageing without structure";
    }
  }
  EXPECT_TRUE(core.anchors.empty());
  EXPECT_EQ(core.nextAnchorId, 6);

  // Idle frames only age, by the step clamped to 0.25 s.
  core.anchors.push_back(makeAnchor(6, 10, 10, 1.0f));
  core.ageAnchors(1.0f);
  core.ageAnchors(-1.0f);
  EXPECT_FLOAT_EQ(core.anchors[0].age, 1.25f);
  EXPECT_EQ(core.anchors[0].lost, 0.0f);
}

TEST(AnchorTracker, RestrictedFlatMaskSpreadsOnePointPerBin) {
  VisionCore core;
  setGrid(core, 160, 90, 640, 360, 100);
  core.mask.assign(160 * 90, 0);
  std::set<std::pair<int, int>> maskBins;
  const float g = 160 * 0.02f;
  for (int y = 20; y < 60; ++y) {
    for (int x = 40; x < 100; ++x) {
      core.mask[y * 160 + x] = 255;
      maskBins.insert({int(x / g), int(y / g)});
    }
  }
  core.coverage = 2400.0f / (160 * 90);
  core.config.maxAnchors = 400;
  core.time = 3.0;
  core.updateAnchors(1.0f / 60);

  ASSERT_EQ(core.anchors.size(), maskBins.size());
  std::set<std::pair<int, int>> seen;
  for (const Anchor& a : core.anchors) {
    const float cx = a.x / 4 - 0.5f, cy = a.y / 4 - 0.5f;  // cell of the point before refinement
    EXPECT_GE(cx, 40.0f);
    EXPECT_LE(cx, 99.0f);
    EXPECT_GE(cy, 20.0f);
    EXPECT_LE(cy, 59.0f);
    // Inside the mask the response is flat, so refinement leaves the cell centre alone.
    if (cx > 41 && cx < 98 && cy > 21 && cy < 58) {
      EXPECT_EQ(cx, std::floor(cx));
      EXPECT_TRUE(seen.insert({int(cx / g), int(cy / g)}).second) << "two points in one bin";
    }
  }
  // With the limit of 240 the first points in score order win, one per bin still.
  VisionCore capped = core;
  capped.anchors.clear();
  capped.config.maxAnchors = 240;
  capped.updateAnchors(1.0f / 60);
  EXPECT_EQ(capped.anchors.size(), 240u);
  EXPECT_EQ(capped.anchors.back().id, capped.nextAnchorId - 1);
}

// ---- contests for one point ---------------------------------------------------------

namespace {

// The picture in the cells becomes the one to follow from (an update that makes no
// anchor), then `a` is the only anchor, in one bin it blocks: no new point comes.
void keepPictureThenFollowOne(VisionCore& core, const Anchor& a) {
  core.config.maxAnchors = 0;
  core.updateAnchors(1.0f / 60);
  core.config.maxAnchors = 240;
  core.config.anchorSpacing = 1.0f;
  core.anchors = {a};
  core.nextAnchorId = a.id + 1;
}

// A static textured picture seen twice, so every point stays where it is; the second
// update follows the anchors set by the test (tracks start where they are shown).
void staticPicture(VisionCore& core) {
  setGrid(core, 32, 32, 320, 320);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) setL(core, x, y, uint8_t(60 + fx::lowbias32(uint32_t(y * 32 + x)) % 120));
  core.config.anchorsOnSubject = false;
  core.config.maxAnchors = 0;  // the first update only keeps the picture
  core.updateAnchors(1.0f / 60);
  core.config.maxAnchors = 240;
  // One bin for the whole grid, blocked by any anchor: no new point, so no anchor of the
  // test gives its place to one.
  core.config.anchorSpacing = 1.0f;
}

}  // namespace

// Two anchors whose points come within a cell of each other follow one picture point:
// the older keeps it and the younger goes unmatched and hidden (it survives if they
// part within 0.35 s); of two equally old ones the lower id, created first, keeps it.
TEST(AnchorTracker, ContestForOnePoint) {
  struct Case {
    const char* what;
    float ageLow, ageHigh;  // ages of ids 1 and 2
    int winner;
  };
  const Case cases[] = {
      {"older has the higher id", 0.5f, 2.0f, 2},
      {"older has the lower id", 2.0f, 0.5f, 1},
      {"equal ages: the lower id", 1.0f, 1.0f, 1},
  };
  for (const Case& c : cases) {
    VisionCore core;
    staticPicture(core);
    core.anchors = {makeAnchor(1, 155.0f, 165.0f, c.ageLow), makeAnchor(2, 158.0f, 163.0f, c.ageHigh)};  // 0.36 cells apart
    core.nextAnchorId = 3;
    const float dt = 1.0f / 60;
    core.updateAnchors(dt);
    ASSERT_EQ(core.anchors[0].id, 1) << c.what;
    ASSERT_EQ(core.anchors[1].id, 2) << c.what;
    const Anchor& win = core.anchors[c.winner - 1];
    const Anchor& lose = core.anchors[2 - c.winner];
    EXPECT_EQ(win.lost, 0.0f) << c.what;
    // Following what the older one follows, the younger has nothing of its own to show:
    // it is hidden at once (and retired if they do not part).
    EXPECT_FLOAT_EQ(lose.lost, fx::kShownLostSeconds + dt) << c.what;
    EXPECT_FALSE(fx::anchorShown(lose)) << c.what;
    EXPECT_NEAR(win.x, c.winner == 1 ? 155.0f : 158.0f, 0.05f) << c.what << ": a still picture moved the point";
  }
  // Apart by two cells there is nothing to contest.
  VisionCore core;
  staticPicture(core);
  core.anchors = {makeAnchor(1, 155.0f, 165.0f, 1.0f), makeAnchor(2, 175.0f, 165.0f, 1.0f)};
  core.nextAnchorId = 3;
  core.updateAnchors(1.0f / 60);
  EXPECT_EQ(core.anchors[0].lost, 0.0f);
  EXPECT_EQ(core.anchors[1].lost, 0.0f);
}

// ---- lost and moving points ---------------------------------------------------------

// A found point off the mask while anchors keep to it may be sliding off the subject:
// standing still it is on the room and hidden at once, but moving on it is taken to
// follow a part of the subject the mask missed, for a tenth of a second.
TEST(AnchorTracker, APointOffTheMaskForAMomentStaysMatchedWhileItMovesOn) {
  struct Case {
    const char* what;
    int cellsPerUpdate;  // how far the picture moves each update
    int updatesOff;      // updates the point spends off the mask
    bool matched;        // after the last of them
    bool shown;
  };
  const Case cases[] = {
      {"moving on, one update off the mask", 1, 1, true, true},
      {"moving on, past the grace", 1, 10, false, false},
      {"standing still off the mask", 0, 1, false, false},
  };
  for (const Case& c : cases) {
    VisionCore core;
    auto picture = [&](int shift) {
      setGrid(core, 32, 32, 320, 320);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          setL(core, x, y, uint8_t(60 + fx::lowbias32(uint32_t(y * 64 + std::clamp(x - shift, 0, 31))) % 120));
    };
    core.config.anchorsOnSubject = true;
    picture(0);
    core.mask.assign(32 * 32, 255);
    core.coverage = 1.0f;
    keepPictureThenFollowOne(core, makeAnchor(1, 125.0f, 165.0f, 1.0f));
    int shift = 0;
    for (int u = 0; u < c.updatesOff; ++u) {
      shift += c.cellsPerUpdate;
      picture(shift);
      // A hole in the mask where the point lands, every update.
      core.mask.assign(32 * 32, 255);
      core.mask[16 * 32 + 12 + shift] = 0;
      core.updateAnchors(1.0f / 60);
      // A hidden anchor may already have given its place to a new point there.
      if (core.anchors.empty() || core.anchors[0].id != 1) break;
      ASSERT_NEAR(core.tracks[0].fx, 125.0f + 10.0f * shift, 2.0f) << c.what << ": the point did not follow";
    }
    const Anchor* a = !core.anchors.empty() && core.anchors[0].id == 1 ? &core.anchors[0] : nullptr;
    EXPECT_EQ(a && a->lost == 0.0f, c.matched) << c.what;
    EXPECT_EQ(a && fx::anchorShown(*a), c.shown) << c.what;
  }
}

// Whether a point moves (and so holds the background around it, as a subject's points
// do) is judged on its motion over about a quarter second, not on single steps: a
// picture that trembles by a third of a cell to and fro, as noisy or compressed footage
// makes still points do, moves nothing; one drifting steadily does.
TEST(AnchorTracker, ATremblingPointIsNotTakenForAMovingOne) {
  struct Case {
    const char* what;
    float step;       // cells per update
    bool alternate;   // to and fro
    bool moving;
  };
  const Case cases[] = {
      {"trembling a third of a cell to and fro", 0.33f, true, false},
      {"drifting a tenth of a cell an update (6 cells a second)", 0.1f, false, true},
  };
  for (const Case& c : cases) {
    VisionCore core;
    // Smooth value noise, four cells a lattice step, moved by `shift` cells.
    auto picture = [&](float shift) {
      setGrid(core, 48, 48, 480, 480);
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
          setL(core, x, y, uint8_t(40 + 170 * testsupport::valueNoise(x + 0.5f - shift + 40.0f, y + 0.5f, 4.0f, 5u)));
    };
    core.config.anchorsOnSubject = false;
    picture(0);
    keepPictureThenFollowOne(core, makeAnchor(1, 240.0f, 240.0f, 1.0f));
    float shift = 0;
    for (int u = 1; u <= 30; ++u) {
      shift = c.alternate ? (u % 2 ? c.step : 0.0f) : shift + c.step;
      picture(shift);
      core.updateAnchors(1.0f / 60);
      ASSERT_EQ(core.anchors.size(), 1u) << c.what << ", update " << u;
    }
    EXPECT_NEAR(core.tracks[0].fx, 240.0f + 10.0f * shift, 2.0f) << c.what << ": the point did not follow";
    EXPECT_EQ(core.tracks[0].holding > 0.0f, c.moving) << c.what;
  }
}

// An anchor lost long enough to be hidden gives its place to a new point there (and
// retires, so the two never contest it); one lost only for a moment still holds it.
TEST(AnchorTracker, AHiddenAnchorGivesItsPlaceToANewPoint) {
  struct Case {
    const char* what;
    float lost;
    bool replaced;
  };
  const Case cases[] = {
      {"lost for a moment, still shown: it holds its place", 0.03f, false},
      {"lost for longer, hidden: a new point takes its place", 0.2f, true},
  };
  for (const Case& c : cases) {
    VisionCore core;
    setGrid(core, 32, 32, 320, 320);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) setL(core, x, y, uint8_t(60 + fx::lowbias32(uint32_t(y * 32 + x)) % 120));
    core.config.anchorsOnSubject = false;
    core.config.anchorSpacing = 0.1f;  // bins of 3.2 cells: a new point in every free one
    Anchor a = makeAnchor(1, 175.0f, 175.0f, 1.0f);  // in the middle of its bin
    a.lost = c.lost;
    core.anchors = {a};
    core.nextAnchorId = 2;
    core.updateAnchors(1.0f / 60);  // no picture before: neither found nor lost
    bool kept = false;
    int near = 0;
    for (const Anchor& b : core.anchors) {
      if (b.id == 1) kept = true;
      else if (std::abs(b.x - 175.0f) < 25.0f && std::abs(b.y - 175.0f) < 25.0f) ++near;
    }
    EXPECT_EQ(kept, !c.replaced) << c.what;
    EXPECT_EQ(near > 0, c.replaced) << c.what << ": " << near << " new anchors within 2.5 cells";
    EXPECT_GT(core.anchors.size(), 50u) << c.what << ": the rest of the picture fills with anchors";
  }
}

// ---- smoothing and limits -----------------------------------------------------------

// The shown position is predicted by its own velocity and then pulled toward the
// followed point by the smoothing share k = 1 - (0.85 s)^max(60 dt, 0.05); the
// velocity moves 70 % of the way to this update's step. Here the picture stands still,
// so the point stays where its track says.
TEST(AnchorTracker, ShownPositionTrailsThePointBySmoothing) {
  struct Case {
    float smoothing, dt, share;
    bool velocityMoves;
  };
  const Case cases[] = {
      {1.0f, 1.0f / 60, 0.15f, true},
      {1.0f, 1.0f / 30, 1 - 0.85f * 0.85f, true},
      {0.0f, 1.0f / 60, 1.0f, true},
      {0.5f, 1.0f / 60, 0.575f, true},
      {2.0f, 1.0f / 60, 0.15f, true},                    // smoothing clamped to 1
      {1.0f, 1.0f, 1 - std::pow(0.85f, 15.0f), true},    // dt clamped to 0.25 s
      {1.0f, 1e-4f, 1 - std::pow(0.85f, 0.05f), false},  // exponent floor, velocity kept
      {1.0f, 0.0f, 1 - std::pow(0.85f, 0.05f), false},
  };
  for (const Case& c : cases) {
    VisionCore core;
    staticPicture(core);
    core.config.smoothing = c.smoothing;
    const float px = 160.0f, py = 150.0f;  // the point
    const float sx = px + 12, sy = py - 9;  // where the anchor is shown
    core.anchors = {makeAnchor(7, sx, sy, 1.0f)};
    core.anchors[0].vx = 70;
    core.anchors[0].vy = -30;
    fx::AnchorTrack t;
    t.id = 7;
    t.fx = px;
    t.fy = py;
    core.tracks = {t};
    core.nextAnchorId = 8;
    core.updateAnchors(c.dt);
    ASSERT_EQ(core.anchors.size(), 1u);
    const Anchor& a = core.anchors[0];
    const float step = std::min(c.dt, 0.25f);
    const float predX = sx + 70 * step, predY = sy - 30 * step;
    EXPECT_NEAR(core.tracks[0].fx, px, 0.05f) << c.smoothing << " " << c.dt;
    EXPECT_NEAR(a.x, predX + (core.tracks[0].fx - predX) * c.share, 1e-2) << c.smoothing << " " << c.dt;
    EXPECT_NEAR(a.y, predY + (core.tracks[0].fy - predY) * c.share, 1e-2) << c.smoothing << " " << c.dt;
    if (c.velocityMoves) {
      EXPECT_NEAR(a.vx, 70 + ((a.x - sx) / step - 70) * 0.7f, 0.05f);
    } else {
      EXPECT_EQ(a.vx, 70.0f);
      EXPECT_EQ(a.vy, -30.0f);
    }
  }
}

// Alternating textured and flat stretches: anchors are born, die and are born again.
TEST(AnchorTracker, LimitHoldsAndIdsAreNeverReused) {
  VisionCore core;
  setGrid(core, 160, 90, 640, 360);
  core.config.maxAnchors = 20;
  core.config.anchorsOnSubject = false;
  std::set<int> retired;
  std::set<int> alive;
  int highest = 0;
  for (int f = 0; f < 300; ++f) {
    const bool flat = (f / 40) % 2 == 1;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 160; ++x)
        setL(core, x, y, flat ? 50 : uint8_t(fx::lowbias32(uint32_t(f * 20000 + y * 160 + x))));
    core.time = f / 60.0;
    core.updateAnchors(1.0f / 60);
    ASSERT_LE(core.anchors.size(), 20u);
    if (f == 0) {
      ASSERT_EQ(core.anchors.size(), 20u);
    }
    std::set<int> now;
    int last = 0;
    for (const Anchor& a : core.anchors) {
      ASSERT_GT(a.id, last) << "sorted by id";
      last = a.id;
      now.insert(a.id);
      ASSERT_EQ(retired.count(a.id), 0u) << "id " << a.id << " came back";
      if (!alive.count(a.id)) {
        ASSERT_GT(a.id, highest) << "new ids only grow";
        EXPECT_EQ(a.seed, fx::unit24(fx::lowbias32(uint32_t(a.id) * 0x9E3779B1u)));
      }
    }
    for (int id : alive)
      if (!now.count(id)) retired.insert(id);
    for (int id : now) highest = std::max(highest, id);
    alive = now;
  }
  EXPECT_GT(retired.size(), 40u) << "the flat stretches should have emptied the list";
}

// Past INT32_MAX the ids start again at 1: every id stays positive (elements take 0
// for "no anchor"), unique, and the list stays sorted by id across the wrap.
TEST(AnchorTracker, IdsWrapFromTheLargestToOne) {
  VisionCore core;
  setGrid(core, 160, 90, 640, 360);
  core.config.maxAnchors = 20;
  core.config.anchorsOnSubject = false;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) setL(core, x, y, uint8_t(fx::lowbias32(uint32_t(y * 160 + x))));
  core.nextAnchorId = INT32_MAX - 4;
  core.updateAnchors(1.0f / 60);
  ASSERT_EQ(core.anchors.size(), 20u);
  std::vector<int> ids;
  for (const Anchor& a : core.anchors) ids.push_back(a.id);
  std::vector<int> want;
  for (int id = 1; id <= 15; ++id) want.push_back(id);
  for (int id = INT32_MAX - 4; id > 0 && id <= INT32_MAX - 1; ++id) want.push_back(id);
  want.push_back(INT32_MAX);
  EXPECT_EQ(ids, want) << "five ids up to INT32_MAX, then 1 to 15, sorted";
  EXPECT_EQ(core.nextAnchorId, 16);
  ASSERT_EQ(core.tracks.size(), core.anchors.size());
  for (size_t i = 0; i < core.anchors.size(); ++i)
    EXPECT_EQ(core.tracks[i].id, core.anchors[i].id) << "tracks sorted with their anchors";
}

// ---- determinism and storage --------------------------------------------------------

namespace {

// Background, mask and anchors over a sequence of pictures, with a grid change and
// idle frames in the middle; returns every anchor list after every frame.
std::vector<std::vector<Anchor>> runSequence() {
  VisionCore core;
  std::vector<std::vector<Anchor>> out;
  DetectConfig cfg;
  for (int f = 0; f < 240; ++f) {
    const bool portrait = f >= 150;
    if (f == 0 || f == 150) {
      setGrid(core, portrait ? 90 : 160, portrait ? 160 : 90, portrait ? 360 : 640, portrait ? 640 : 360);
      core.historyCount = 0;
    }
    core.time = f / 60.0;
    core.config = cfg;
    if (f % 7 == 3) {
      core.ageAnchors(1.0f / 60);
    } else {
      naturalScene(core, f, 14.0f);
      core.updateBackground(core.time);
      core.buildMask(cfg);
      core.updateAnchors(1.0f / 60);
    }
    out.push_back(core.anchors);
  }
  return out;
}

}  // namespace

TEST(AnchorTracker, SameSequenceGivesSameAnchors) {
  const auto first = runSequence();
  const auto second = runSequence();
  ASSERT_EQ(first.size(), second.size());
  size_t total = 0;
  for (size_t f = 0; f < first.size(); ++f) {
    ASSERT_EQ(first[f].size(), second[f].size()) << "frame " << f;
    for (size_t i = 0; i < first[f].size(); ++i) {
      const Anchor &a = first[f][i], &b = second[f][i];
      ASSERT_TRUE(a.id == b.id && a.x == b.x && a.y == b.y && a.vx == b.vx && a.vy == b.vy && a.age == b.age &&
                  a.lost == b.lost && a.seed == b.seed)
          << "frame " << f << " anchor " << i;
    }
    total += first[f].size();
  }
  EXPECT_GT(total, 240u * 20) << "the sequence should keep anchors alive";
}

// With the grid size stable, no stage reallocates its storage: every buffer keeps its
// address from frame to frame with about 240 anchors alive.
TEST(AnchorTracker, StableGridReusesStorage) {
  VisionCore core;
  setGrid(core, 160, 90, 1920, 1080);
  DetectConfig cfg;
  auto frame = [&](int f) {
    naturalScene(core, f, 30.0f);
    core.time = f / 60.0;
    testsupport::runStages(core, cfg, 1.0f / 60);
  };
  for (int f = 0; f < 30; ++f) frame(f);
  // The two pyramids swap every update, so the addresses are compared as a set.
  auto addresses = [&] {
    std::vector<const void*> all{core.cells.data(),      core.history.data(),    core.background.data(),
                                 core.mask.data(),       core.growScratch.data(), core.response.data(),
                                 core.gradX.data(),      core.gradY.data(),       core.candidates.data(),
                                 core.points.data(),     core.binBest.data(),     core.ageOrder.data(),
                                 core.anchors.data(),    core.rowSumXX.data(),    core.binOfColumn.data(),
                                 core.tracks.data(),     core.motions.data(),     core.blocked.data(),
                                 core.claims.data(),     core.lastPicture.data(), core.held.data(),
                                 core.evictOrder.data()};
    for (const fx::LumaLevel* levels : {core.previousLevels, core.currentLevels})
      for (int l = 0; l < 2; ++l)
        for (const auto* v : {&levels[l].luma, &levels[l].gradX, &levels[l].gradY, &levels[l].weight})
          all.push_back(v->data());
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto before = addresses();
  size_t fewest = 1000;
  for (int f = 30; f < 330; ++f) {
    frame(f);
    fewest = std::min(fewest, core.anchors.size());
  }
  EXPECT_EQ(addresses(), before);
  EXPECT_GE(fewest, 200u) << "the scene should keep about 240 anchors alive";
}
