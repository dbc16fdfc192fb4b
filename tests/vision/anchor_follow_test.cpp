// Anchors on footage with known motion (no GL): a textured subject moving a known
// distance per frame over a textured room, through all three CPU stages with the
// effect's settings. Catches a tracker that stops following, that keeps anchors of an
// old shot after a cut, that loses a subject standing still, or that lets anchors
// away from the subject hold places a new subject point needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"

using fx::Anchor;
using fx::DetectConfig;
using fx::VisionCore;

namespace {

constexpr int kW = 640, kH = 360;  // 160 x 90 cells of 4 x 4 pixels
constexpr int kSide = 100;         // the subject, a textured square
constexpr float kDt = 1.0f / 60;

// Smooth value noise, `scale` pixels per lattice step, in [0, 1).
float noise(float x, float y, float scale, uint32_t seed) {
  const float fx0 = std::floor(x / scale), fy0 = std::floor(y / scale);
  const float tx = x / scale - fx0, ty = y / scale - fy0;
  auto at = [&](float ix, float iy) {
    return fx::unit24(fx::lowbias32(static_cast<uint32_t>(static_cast<int>(ix) * 7919 + static_cast<int>(iy) * 104729) ^ seed));
  };
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = at(fx0, fy0) + (at(fx0 + 1, fy0) - at(fx0, fy0)) * sx;
  const float b = at(fx0, fy0 + 1) + (at(fx0 + 1, fy0 + 1) - at(fx0, fy0 + 1)) * sx;
  return a + (b - a) * sy;
}

// A room and a subject; a shot is a seed for both.
struct Shot {
  std::vector<float> room;     // kW x kH luma
  std::vector<float> subject;  // kSide x kSide luma
  explicit Shot(uint32_t seed) : room(static_cast<size_t>(kW) * kH), subject(static_cast<size_t>(kSide) * kSide) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        room[static_cast<size_t>(y) * kW + x] = 30 + 60 * noise(x, y, 24, seed) + 20 * noise(x, y, 9, seed + 1);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        subject[static_cast<size_t>(y) * kSide + x] = 80 + 110 * noise(x, y, 14, seed + 2) + 50 * noise(x, y, 6, seed + 3);
  }
};

// Fills the cells with the shot, the subject's top-left corner at (sx, sy) pixels
// (none when present is false), as the analysis pass sees it: the mean of each cell.
void showFrame(VisionCore& core, const Shot& shot, int sx, int sy, bool present, float brighten = 0) {
  core.gridW = 160;
  core.gridH = 90;
  core.frameW = kW;
  core.frameH = kH;
  core.cells.assign(160 * 90 * 4, 0);
  for (int cy = 0; cy < 90; ++cy) {
    for (int cx = 0; cx < 160; ++cx) {
      float sum = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const int x = cx * 4 + i, y = cy * 4 + j;
          float v = shot.room[static_cast<size_t>(y) * kW + x];
          if (present && x >= sx && x < sx + kSide && y >= sy && y < sy + kSide)
            v = shot.subject[static_cast<size_t>(y - sy) * kSide + (x - sx)];
          sum += v;
        }
      }
      uint8_t* c = &core.cells[(static_cast<size_t>(cy) * 160 + cx) * 4];
      c[0] = static_cast<uint8_t>(std::clamp(std::lround(sum / 16 + brighten), 0L, 255L));
      c[1] = 255;
    }
  }
}

void stages(VisionCore& core, int frame) {
  DetectConfig cfg;  // the effect's settings: Auto, 0.45, smoothing 0.55, 240 on the subject
  core.time = frame * static_cast<double>(kDt);
  core.config = cfg;
  core.updateBackground(core.time);
  core.buildMask(cfg);
  core.updateAnchors(kDt);
}

bool inside(float x, float y, int sx, int sy, float margin) {
  return x >= sx - margin && x < sx + kSide + margin && y >= sy - margin && y < sy + kSide + margin;
}

// What the anchors did while the subject moved: the share of the true motion they
// followed, the median error of their steps, the share of them on the subject.
struct FollowStats {
  double followed = 0, truth = 0, on = 0, all = 0;
  std::vector<float> errors;
  void step(const std::vector<Anchor>& before, const std::vector<Anchor>& after, int sx0, int sy0, int sx1, int sy1) {
    for (const Anchor& a : after) {
      all += 1;
      on += inside(a.x, a.y, sx1, sy1, 4) ? 1 : 0;
      auto it = std::lower_bound(before.begin(), before.end(), a.id, [](const Anchor& b, int id) { return b.id < id; });
      if (it == before.end() || it->id != a.id || !inside(it->x, it->y, sx0, sy0, -4)) continue;
      const float tx = static_cast<float>(sx1 - sx0), ty = static_cast<float>(sy1 - sy0);
      const float dx = a.x - it->x, dy = a.y - it->y;
      followed += dx * tx + dy * ty;
      truth += tx * tx + ty * ty;
      errors.push_back(std::hypot(dx - tx, dy - ty));
    }
  }
  double followShare() const { return truth > 0 ? followed / truth : 0; }
  double onShare() const { return all > 0 ? on / all : 0; }
  float medianError() {
    if (errors.empty()) return 1e9f;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
  }
};

// One second of the empty room, so the background knows it.
void learnRoom(VisionCore& core, const Shot& shot, int& frame) {
  for (; frame < 60; ++frame) {
    showFrame(core, shot, 0, 0, false);
    stages(core, frame);
  }
}

}  // namespace

TEST(AnchorFollow, AnchorsMoveWithATexturedSubject) {
  struct Case {
    const char* what;
    int vx, vy;  // pixels per frame (a cell is 4 pixels)
  };
  const Case cases[] = {
      {"slow, a quarter cell a frame", 1, 0},
      {"walking pace", 3, 1},
      {"fast, one and a half cells a frame", 6, -1},
  };
  const Shot shot(11);
  for (const Case& c : cases) {
    VisionCore core;
    int frame = 0;
    learnRoom(core, shot, frame);
    FollowStats stats;
    std::vector<Anchor> before;
    int px = 0, py = 0;
    for (int k = 0; k < 80; ++k, ++frame) {
      const int sx = 40 + c.vx * k, sy = 200 + c.vy * k;
      showFrame(core, shot, sx, sy, true);
      stages(core, frame);
      // From 0.67 s on: the anchors spread over the whole room while nothing moved
      // have run out by then (0.5 s away from the mask).
      if (k >= 40) stats.step(before, core.anchors, px, py, sx, sy);
      before = core.anchors;
      px = sx;
      py = sy;
    }
    ASSERT_GT(stats.errors.size(), 1000u) << c.what;
    EXPECT_GE(stats.followShare(), 0.8) << c.what << ": anchors do not move with the subject";
    EXPECT_LE(stats.medianError(), 0.5f) << c.what << ": steps off the true motion (pixels; a cell is 4)";
    EXPECT_GE(stats.onShare(), 0.9) << c.what << ": anchors away from the subject";
  }
}

TEST(AnchorFollow, ACutRetiresEveryAnchorAndTheNewShotGetsItsOwn) {
  const Shot first(21), second(22);
  VisionCore core;
  int frame = 0;
  learnRoom(core, first, frame);
  for (int k = 0; k < 40; ++k, ++frame) {
    showFrame(core, first, 150 + 3 * k, 120, true);
    stages(core, frame);
  }
  ASSERT_GE(core.anchors.size(), 20u);
  const int firstNewId = core.nextAnchorId;
  EXPECT_EQ(core.cutCount, 0);

  showFrame(core, second, 400, 200, true);
  stages(core, frame++);
  EXPECT_EQ(core.cutCount, 1);
  EXPECT_TRUE(core.pictureCut == false) << "the tracker took the cut";
  ASSERT_FALSE(core.anchors.empty()) << "the new shot gets anchors at once";
  for (const Anchor& a : core.anchors) EXPECT_GE(a.id, firstNewId) << "an anchor of the old shot survived the cut";
  EXPECT_EQ(core.historyCount, 1) << "the background starts again from the new shot";
}

TEST(AnchorFollow, PansAndLightChangesAreNoCut) {
  struct Case {
    const char* what;
    int shiftX, shiftY;  // pixels, the whole picture
    float brighten;
  };
  const Case cases[] = {
      {"pan of three cells", 12, -4, 0},
      {"exposure step", 0, 0, 40},
      {"both", -8, 8, -25},
  };
  const Shot shot(31);
  for (const Case& c : cases) {
    VisionCore core;
    int frame = 0;
    learnRoom(core, shot, frame);
    showFrame(core, shot, 200, 100, true);
    stages(core, frame++);
    // The shifted picture: the room's own pixels moved, as a camera pan shows them.
    Shot moved = shot;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        moved.room[static_cast<size_t>(y) * kW + x] =
            shot.room[static_cast<size_t>(std::clamp(y - c.shiftY, 0, kH - 1)) * kW + std::clamp(x - c.shiftX, 0, kW - 1)];
    showFrame(core, moved, 200 + c.shiftX, 100 + c.shiftY, true, c.brighten);
    stages(core, frame++);
    EXPECT_EQ(core.cutCount, 0) << c.what;
  }
}

TEST(AnchorFollow, BlackFramesInsideAShotAreNotLearntNorACut) {
  const Shot shot(41);
  VisionCore core;
  int frame = 0;
  learnRoom(core, shot, frame);
  const std::vector<uint8_t> background = core.background;
  const int held = core.historyCount;
  for (int k = 0; k < 120; ++k, ++frame) {  // two seconds of black: several picture intervals
    core.cells.assign(160 * 90 * 4, 0);
    for (size_t i = 0; i < 160 * 90; ++i) core.cells[i * 4 + 1] = 255;
    stages(core, frame);
    ASSERT_TRUE(core.pictureFlat);
    ASSERT_EQ(core.coverage, 0.0f) << "black against the room is no motion";
  }
  EXPECT_EQ(core.historyCount, held);
  EXPECT_EQ(core.background, background) << "black pictures went into the background";
  showFrame(core, shot, 0, 0, false);
  stages(core, frame++);
  EXPECT_EQ(core.cutCount, 0) << "the same room after black is the same shot";
  int moving = 0;
  for (size_t i = 0; i < 160 * 90; ++i) moving += std::abs(int(core.cells[i * 4]) - int(core.background[i])) >= 7;
  EXPECT_EQ(moving, 0) << "the room is background, as before the black";
}

TEST(AnchorFollow, ASubjectStandingStillKeepsItsAnchors) {
  const Shot shot(51);
  VisionCore core;
  int frame = 0;
  learnRoom(core, shot, frame);
  int sx = 60;
  for (int k = 0; k < 90; ++k, ++frame, sx += 3) {  // walks in
    showFrame(core, shot, sx, 140, true);
    stages(core, frame);
  }
  // Stands still for six seconds: far longer than the background needs to learn a
  // picture (five of nine pictures, about 2.5 s).
  std::set<int> atStop;
  FollowStats still;
  std::vector<Anchor> before;
  for (int k = 0; k < 360; ++k, ++frame) {
    showFrame(core, shot, sx, 140, true);
    stages(core, frame);
    if (k == 30)
      for (const Anchor& a : core.anchors) atStop.insert(a.id);
    if (k > 30) still.step(before, core.anchors, sx, 140, sx, 140);
    before = core.anchors;
  }
  ASSERT_GE(atStop.size(), 20u);
  int kept = 0;
  for (const Anchor& a : core.anchors) kept += atStop.count(a.id) ? 1 : 0;
  EXPECT_GE(kept * 10, static_cast<int>(atStop.size()) * 8) << "the still subject lost its anchors";
  EXPECT_GE(still.onShare(), 0.9);

  // It walks on: its anchors go with it.
  FollowStats walk;
  for (int k = 0; k < 40; ++k, ++frame) {
    const int nx = sx + 3;
    showFrame(core, shot, nx, 140, true);
    stages(core, frame);
    if (k >= 5) walk.step(before, core.anchors, sx, 140, nx, 140);
    before = core.anchors;
    sx = nx;
  }
  EXPECT_GE(walk.followShare(), 0.8);
}

// The list is full of anchors that the mask has left; a subject appears elsewhere:
// its points take the places at once instead of waiting for the others to run out.
TEST(AnchorFollow, TheBudgetGoesToPointsOnTheSubject) {
  const Shot shot(61);
  VisionCore core;
  int frame = 0;
  learnRoom(core, shot, frame);
  core.config.maxAnchors = 30;
  std::vector<Anchor> away;
  for (int i = 0; i < 30; ++i) {
    Anchor a;
    a.id = 1000 + i;
    a.x = 20.0f + 20.0f * (i % 10);
    a.y = 300.0f + 20.0f * (i / 10);  // bottom left, far from the subject
    a.age = 5.0f;
    away.push_back(a);
  }
  core.anchors = away;
  core.nextAnchorId = 2000;
  DetectConfig cfg;
  cfg.maxAnchors = 30;
  for (int k = 0; k < 3; ++k, ++frame) {
    showFrame(core, shot, 380 + 2 * k, 80, true);
    core.time = frame * static_cast<double>(kDt);
    core.config = cfg;
    core.updateBackground(core.time);
    core.buildMask(cfg);
    core.updateAnchors(kDt);
  }
  ASSERT_GT(core.coverage, 0.01f);
  int onSubject = 0, old = 0;
  for (const Anchor& a : core.anchors) {
    onSubject += inside(a.x, a.y, 384, 80, 8) ? 1 : 0;
    old += a.id < 2000 ? 1 : 0;
  }
  EXPECT_EQ(core.anchors.size(), 30u);
  EXPECT_GE(onSubject, 25) << "points on the subject waited for anchors the mask had left";
  EXPECT_LE(old, 5);
}
