// Anchors on footage with known motion (no GL): a textured subject moving a known
// distance per frame over a textured room, through all three CPU stages with the
// effect's settings. Catches a tracker that stops following, that keeps anchors of an
// old shot after a cut, that loses a subject standing still, or that lets anchors
// away from the subject hold places a new subject point needs.
//
// Sections: shots and stages, following a subject, cuts,
// a still subject and the budget, ghosts and the still room, steps and turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"
#include "support/scene.h"

using fx::Anchor;
using fx::DetectConfig;
using fx::VisionCore;

namespace {

// ---- shots and stages ---------------------------------------------------------------

constexpr int kW = 640, kH = 360;  // 160 x 90 cells of 4 x 4 pixels
constexpr int kSide = 100;         // the subject, a textured square
constexpr float kDt = 1.0f / 60;

using testsupport::valueNoise;

// A room and a subject; a shot is a seed for both.
struct Shot {
  std::vector<float> room;     // kW x kH luma
  std::vector<float> subject;  // kSide x kSide luma
  explicit Shot(uint32_t seed) : room(static_cast<size_t>(kW) * kH), subject(static_cast<size_t>(kSide) * kSide) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        room[static_cast<size_t>(y) * kW + x] =
            30 + 60 * valueNoise(x, y, 24, seed) + 20 * valueNoise(x, y, 9, seed + 1);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        subject[static_cast<size_t>(y) * kSide + x] =
            80 + 110 * valueNoise(x, y, 14, seed + 2) + 50 * valueNoise(x, y, 6, seed + 3);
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
  testsupport::runStages(core, cfg, kDt);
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
      const auto* it = testsupport::findById(before, a.id);
      if (!it || !inside(it->x, it->y, sx0, sy0, -4)) continue;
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

// ---- following a subject ------------------------------------------------------------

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

// ---- cuts ---------------------------------------------------------------------------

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

// Two shots of one room from cameras a little apart (7 cells across, 2 down) with
// walkers all over it: at the grid's scale the smooth room matches itself shifted, so
// the picture check sees no cut, but every walker's point is lost at once. That is a
// cut: the old ids go and the background starts again. A lone subject jumping across
// the room loses all the points there are too, and is no cut.
TEST(AnchorFollow, ACutBetweenTwoShotsOfOneRoomIsSeenInThePoints) {
  constexpr int kSide = 36;
  struct Walker {
    float x, y, vx;
  };
  auto picture = [&](int camX, int camY, const std::vector<Walker>& walkers, int f, uint32_t seed) {
    std::vector<uint8_t> luma(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float v = 50 + 90 * valueNoise(x + camX, y + camY, 60, 3);
        for (const Walker& w : walkers) {
          const float wx = w.x + w.vx * f;
          if (x >= wx && x < wx + kSide && y >= w.y && y < w.y + kSide)
            v = 120 + 110 * valueNoise(x - wx, y - w.y, 5, seed);
        }
        luma[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    return luma;
  };
  const std::vector<Walker> shotA = {{40, 40, 2}, {300, 60, -2}, {540, 50, -1}, {60, 280, 1.5f}, {330, 270, 2},
                                     {560, 290, -2}, {180, 160, 1}, {450, 170, -1.5f}};
  const std::vector<Walker> shotB = {{100, 90, -2}, {380, 80, 2}, {500, 230, 1}, {150, 250, -1}, {260, 180, 2}};
  // A lone subject: four walkers' squares side by side, moving as one.
  const std::vector<Walker> lone = {{200, 150, 1}, {236, 150, 1}, {200, 186, 1}, {236, 186, 1}};
  struct Case {
    const char* what;
    bool cut;  // else a lone subject jumps across the room
  };
  const std::vector<uint8_t> room = picture(0, 0, {}, 0, 7);
  for (const Case& c : {Case{"a cut to the room seen from a little aside", true}, Case{"a lone subject jumps", false}}) {
    VisionCore core;
    DetectConfig cfg;
    cfg.mode = fx::DetectMode::Motion;
    auto run = [&](const std::vector<uint8_t>& luma, int frame) {
      testsupport::feedGreyPicture(core, luma, kW, kH, kW, kH, frame / 30.0, false);
      testsupport::runStages(core, cfg, 1.0f / 30);
    };
    int frame = 0;
    for (; frame < 60; ++frame) run(room, frame);  // the room alone: learnt
    const std::vector<Walker>& first = c.cut ? shotA : lone;
    for (int k = 0; k < 30; ++k, ++frame) run(picture(0, 0, first, k, 7), frame);
    ASSERT_GE(core.anchors.size(), c.cut ? 40u : 20u) << c.what;
    const int firstNewId = core.nextAnchorId;
    std::vector<Walker> jumped = lone;
    for (Walker& w : jumped) w.x += 250;
    for (int k = 0; k < 2; ++k, ++frame) run(c.cut ? picture(28, 8, shotB, k, 8) : picture(0, 0, jumped, 30 + k, 7), frame);
    int old = 0;
    for (const Anchor& a : core.anchors) old += a.id < firstNewId ? 1 : 0;
    if (c.cut) {
      EXPECT_EQ(core.cutCount, 1) << c.what;
      EXPECT_EQ(old, 0) << c.what << ": anchors of the old shot left";
      EXPECT_LE(core.historyCount, 2) << c.what << ": the background did not start again";
    } else {
      EXPECT_EQ(core.cutCount, 0) << c.what;
      EXPECT_EQ(core.historyCount, 9) << c.what << ": the background started again";
    }
  }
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

// A fast pan moves the whole picture by several cells between two readbacks. The cut
// check looks for the old picture at every shift of up to four cells each way: a pan
// of exactly four cells (16 px here) is the same shot, and its anchors live on; one
// cell more is a new picture as far as the check can tell, and the anchors end. The
// room is one random level per cell, so a picture one cell off matches nothing.
TEST(AnchorFollow, APanAtTheCutSearchsFullReachIsNoCutAndOneJustPastItIs) {
  struct Case {
    int cellsX, cellsY;
    bool cut;
  };
  const Case cases[] = {
      {4, 0, false}, {-4, 0, false}, {0, 4, false}, {0, -4, false}, {4, -4, false}, {-4, 4, false},
      {5, 0, true},  {-5, 0, true},  {0, 5, true},  {0, -5, true},  {5, 5, true},
  };
  Shot shot(61);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      shot.room[static_cast<size_t>(y) * kW + x] =
          30 + 90 * fx::unit24(fx::lowbias32(static_cast<uint32_t>((y / 4) * 1000 + x / 4) ^ 0x5EEDu));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan of (" << c.cellsX << ", " << c.cellsY << ") cells");
    VisionCore core;
    int frame = 0;
    learnRoom(core, shot, frame);
    for (int k = 0; k < 20; ++k, ++frame) {
      showFrame(core, shot, 200 + 2 * k, 100, true);
      stages(core, frame);
    }
    ASSERT_FALSE(core.anchors.empty());
    const int firstNewId = core.nextAnchorId;
    const int dx = 4 * c.cellsX, dy = 4 * c.cellsY;
    Shot moved = shot;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        moved.room[static_cast<size_t>(y) * kW + x] =
            shot.room[static_cast<size_t>(std::clamp(y - dy, 0, kH - 1)) * kW + std::clamp(x - dx, 0, kW - 1)];
    showFrame(core, moved, 240 + dx, 100 + dy, true);
    stages(core, frame++);
    EXPECT_EQ(core.cutCount, c.cut ? 1 : 0);
    int kept = 0;
    for (const Anchor& a : core.anchors) kept += a.id < firstNewId;
    if (c.cut) {
      EXPECT_EQ(kept, 0) << "anchors of the old picture survived a cut";
    } else {
      EXPECT_GT(kept, 0) << "the pan ended every anchor";
    }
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

// ---- a still subject and the budget -------------------------------------------------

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
    testsupport::runStages(core, cfg, kDt);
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

// ---- ghosts and the still room ------------------------------------------------------

namespace {

// The cells of a 320 x 180 frame (2 x 2 pixels a cell), as the analysis pass sees it:
// the mean luma of each cell.
void showSceneFrame(VisionCore& core, const testsupport::SceneFrame& f) {
  constexpr int w = 320;
  core.gridW = 160;
  core.gridH = 90;
  core.frameW = w;
  core.frameH = 180;
  core.cells.assign(160 * 90 * 4, 0);
  for (int cy = 0; cy < 90; ++cy) {
    for (int cx = 0; cx < 160; ++cx) {
      float sum = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const uint8_t* p = &f.pixels[(static_cast<size_t>(cy * 2 + j) * w + cx * 2 + i) * 4];
          sum += 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        }
      uint8_t* c = &core.cells[(static_cast<size_t>(cy) * 160 + cx) * 4];
      c[0] = static_cast<uint8_t>(std::lround(sum / 4));
      c[1] = 255;
    }
  }
}

}  // namespace

// A shot that opens on the subject (the clip's first picture, or the first after a cut)
// teaches the background the subject where it stands. Once it walks away, that place
// must become background again within a second or so, and hold no anchors: nothing
// there moves. Detect "Motion", the effect's other settings, 30 frames a second.
TEST(AnchorFollow, ASubjectInTheFirstPictureOfAShotLeavesNoGhost) {
  struct Case {
    const char* what;
    int framesBefore;  // of an unrelated textured picture, before the clip cuts in
  };
  const Case cases[] = {{"the clip opens on the subject", 0}, {"a cut lands on the subject", 45}};
  constexpr int kClip = 120, kW = 320, kH = 180;
  constexpr float kStep = 1.0f / 30;
  // The subject starts at x 0..45 (a quarter of the height, moving 2.3 px a frame): it
  // has left that place by clip frame 20 (0.67 s). Judged from 1.5 s later on.
  const int side = kH / 4, leftAt = 20, judgedFrom = leftAt + 45;
  for (const Case& c : cases) {
    VisionCore core;
    DetectConfig cfg;
    cfg.mode = fx::DetectMode::Motion;
    auto run = [&](int frame) {
      core.time = frame * static_cast<double>(kStep);
      testsupport::runStages(core, cfg, kStep);
    };
    int frame = 0;
    for (; frame < c.framesBefore; ++frame) {
      core.gridW = 160;
      core.gridH = 90;
      core.frameW = kW;
      core.frameH = kH;
      core.cells.assign(160 * 90 * 4, 255);
      for (size_t i = 0; i < 160 * 90; ++i)
        core.cells[i * 4] = static_cast<uint8_t>(40 + fx::lowbias32(static_cast<uint32_t>(i / 3) ^ 0xC0DEu) % 160);
      run(frame);
    }
    int ghostAnchors = 0, anchors = 0, onSubject = 0, ghostCells = 0, worstFrame = -1, worstCount = 0;
    for (int i = 0; i < kClip; ++i, ++frame) {
      const testsupport::SceneFrame f = testsupport::movingSubjectFrame(kW, kH, i, kClip);
      ASSERT_EQ(f.subjectX0 >= side, i >= leftAt) << "the clip's subject moved elsewhere";
      showSceneFrame(core, f);
      run(frame);
      if (i < judgedFrom) continue;
      int here = 0;
      for (const Anchor& a : core.anchors) {
        ++anchors;
        here += a.x >= 3 && a.x <= side + 1 ? 1 : 0;
        onSubject += a.x >= f.subjectX0 - 4 && a.x < f.subjectX1 + 4 && a.y >= f.subjectY0 - 4 && a.y < f.subjectY1 + 4;
      }
      ghostAnchors += here;
      if (here > worstCount) worstCount = here, worstFrame = i;
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < side / 2; ++x) ghostCells += core.mask[static_cast<size_t>(y) * 160 + x] != 0;
    }
    EXPECT_EQ(core.cutCount, c.framesBefore > 0 ? 1 : 0) << c.what;
    ASSERT_GT(anchors, 20 * (kClip - judgedFrom)) << c.what << ": too few anchors to judge";
    EXPECT_LE(ghostAnchors, anchors * 3 / 100)
        << c.what << ": anchors still hold the place the subject left 1.5 s earlier (worst: " << worstCount
        << " at clip frame " << worstFrame << ")";
    EXPECT_EQ(ghostCells, 0) << c.what << ": the background still shows the subject where it started";
    EXPECT_GE(onSubject * 10, anchors * 9) << c.what << ": anchors away from the subject";
  }
}

// The same with a few small walkers that start in the first picture, over a room whose
// pictures carry sensor noise: the points on the places they left jitter by a few
// tenths of a pixel from picture to picture, and the walkers pass near those places
// again and again. Neither may keep the first picture's walkers as background.
TEST(AnchorFollow, SmallWalkersInTheFirstPictureLeaveNoGhostsInANoisyRoom) {
  constexpr int kClip = 120;  // the file's 640 x 360 frame, 30 frames a second
  constexpr float kStep = 1.0f / 30;
  struct Walker {
    float x0, y0, vx;  // top-left corner at the start, pixels; pixels a frame
  };
  const Walker walkers[] = {{60, 60, 2.5f}, {150, 200, -1.8f}, {330, 90, 2.0f}, {420, 220, -2.6f}, {520, 140, 1.6f}};
  constexpr int kWalkerW = 28, kWalkerH = 64;
  std::vector<uint8_t> luma(static_cast<size_t>(kW) * kH);
  auto picture = [&](int f) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float v = 60 + 50 * valueNoise(x, y, 30, 5) + 20 * valueNoise(x, y, 7, 6);
        for (const Walker& w : walkers) {
          const float wx = w.x0 + w.vx * f;
          if (x >= wx && x < wx + kWalkerW && y >= w.y0 && y < w.y0 + kWalkerH)
            v = 150 + 40 * valueNoise(x - wx, y - w.y0, 6, 9);  // carried with the walker
        }
        v += static_cast<float>(fx::lowbias32(static_cast<uint32_t>(y * kW + x) ^ (0x5EEDu * (f + 1))) % 7) - 3.0f;
        luma[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  };
  VisionCore core;
  DetectConfig cfg;
  cfg.mode = fx::DetectMode::Motion;
  int ghostCells = 0, judged = 0, ghostAnchors = 0, anchors = 0;
  for (int f = 0; f < kClip; ++f) {
    picture(f);
    testsupport::feedGreyPicture(core, luma, kW, kH, kW, kH, f * static_cast<double>(kStep), false);
    testsupport::runStages(core, cfg, kStep);
    if (f < 60) continue;  // judged from 2 s on: every walker left its place by 0.5 s
    // The places the walkers started on, less where any walker is now (and a cell round).
    for (int cy = 0; cy < 90; ++cy)
      for (int cx = 0; cx < 160; ++cx) {
        const float x = cx * 4 + 2.0f, y = cy * 4 + 2.0f;
        bool start = false, now = false;
        for (const Walker& w : walkers) {
          start = start || (x >= w.x0 && x < w.x0 + kWalkerW && y >= w.y0 && y < w.y0 + kWalkerH);
          const float wx = w.x0 + w.vx * f;
          now = now || (x >= wx - 12 && x < wx + kWalkerW + 12 && y >= w.y0 - 12 && y < w.y0 + kWalkerH + 12);
        }
        if (!start || now) continue;
        ++judged;
        ghostCells += core.mask[static_cast<size_t>(cy) * 160 + cx] != 0;
        for (const Anchor& a : core.anchors)
          if (fx::anchorShown(a) && std::floor(a.x / 4) == cx && std::floor(a.y / 4) == cy) ++ghostAnchors;
      }
    for (const Anchor& a : core.anchors) anchors += fx::anchorShown(a) ? 1 : 0;
  }
  ASSERT_GT(judged, 1000) << "the walkers' starting places were not judged";
  EXPECT_LE(ghostCells * 50, judged) << "the background still shows the walkers where they started: " << ghostCells
                                     << " of " << judged << " cells";
  EXPECT_LE(ghostAnchors * 100, anchors) << "shown anchors on the places the walkers left: " << ghostAnchors << " of "
                                         << anchors;
}

// A subject with a plain middle (a box, a shirt) walks in while the history is still
// filling, and drifts slowly where it arrived until the history is full: few of its
// cells lie right under a moving point, and its plain ones stay as steady as the room.
// Then it walks on. The room that comes back there is no subject: a quarter second after
// the subject has gone, no cell of the place is in the mask and no anchor is on it.
// Detect "Motion", 60 frames a second.
TEST(AnchorFollow, ASubjectThatArrivedWhileTheHistoryFilledLeavesNoGhost) {
  Shot shot(0x91A1u);
  for (int y = 12; y < kSide - 12; ++y)
    for (int x = 12; x < kSide - 12; ++x) shot.subject[static_cast<size_t>(y) * kSide + x] = 170.0f;
  VisionCore core;
  DetectConfig cfg;
  cfg.mode = fx::DetectMode::Motion;
  int frame = 0;
  auto show = [&](int sx, int sy, bool present) {
    showFrame(core, shot, sx, sy, present);
    core.time = frame++ * static_cast<double>(kDt);
    testsupport::runStages(core, cfg, kDt);
  };
  const int sy = 130, stood = 20;
  int sx = -kSide;
  while (frame < 24) show(sx, sy, false);             // 0.4 s of the room
  for (; sx < stood; sx += 10) show(sx, sy, true);    // in at 10 px a frame
  while (frame < 180) show(sx += frame % 2, sy, true);  // 30 px a second until 3 s
  ASSERT_EQ(core.historyCount, 9);
  // The place it drifted over, less a cell at its edges. It walks on at 3 px a frame.
  const float x0 = stood + 4, x1 = sx + kSide - 4, y0 = sy + 4, y1 = sy + kSide - 4;
  auto onPlace = [&](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  const int cleared = kSide / 3 + 1;
  int ghostCells = 0, ghostAnchors = 0, firstSeen = -1;
  for (int k = 0; k < cleared + 60; ++k) {
    show(sx += 3, sy, true);
    if (k < cleared + 15) continue;
    int cells = 0, anchors = 0;
    for (int cy = 0; cy < 90; ++cy)
      for (int cx = 0; cx < 160; ++cx)
        cells += onPlace(cx * 4 + 2.0f, cy * 4 + 2.0f) && core.mask[static_cast<size_t>(cy) * 160 + cx] != 0;
    for (const Anchor& a : core.anchors) anchors += fx::anchorShown(a) && onPlace(a.x, a.y);
    if ((cells || anchors) && firstSeen < 0) firstSeen = k - cleared;
    ghostCells += cells;
    ghostAnchors += anchors;
  }
  EXPECT_EQ(ghostCells, 0) << "the background still shows the subject where it arrived (first seen " << firstSeen
                           << " frames after it left)";
  EXPECT_EQ(ghostAnchors, 0) << "shown anchors on the place the subject left";
}

// The room beside a walking subject does not move: plain walls and the edges of shelves
// (windows that cannot tell their own motion along the edge) must not take the motion
// of the subject's textured points next to them. Anchors everywhere, the subject crossing
// the picture at 3 px a frame between two shelves.
TEST(AnchorFollow, TheStillRoomBesideAMovingSubjectStaysStill) {
  Shot shot(0x5EE1u);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) shot.room[static_cast<size_t>(y) * kW + x] = (y / 24) % 2 ? 60.0f : 110.0f;
  VisionCore core;
  DetectConfig cfg;
  cfg.anchorsOnSubject = false;
  const int sy = 130;
  auto subjectX = [](int frame) { return -kSide + 3 * (frame - 60); };
  int steps = 0, moved = 0, frame = 0;
  float worst = 0;
  std::vector<Anchor> before;
  for (; frame < 60 + (kW + kSide) / 3; ++frame) {
    const int sx = subjectX(frame);
    showFrame(core, shot, sx, sy, frame >= 60);
    core.time = frame * static_cast<double>(kDt);
    testsupport::runStages(core, cfg, kDt);
    if (frame > 60) {
      for (const Anchor& a : core.anchors) {
        const auto* it = testsupport::findById(before, a.id);
        if (!it) continue;
        // Four cells clear of the subject in both pictures: off its window and its mask.
        if (inside(it->x, it->y, subjectX(frame - 1), sy, 16) || inside(a.x, a.y, sx, sy, 16)) continue;
        const float d = std::hypot(a.x - it->x, a.y - it->y);
        ++steps;
        moved += d > 0.25f;
        worst = std::max(worst, d);
      }
    }
    before = core.anchors;
  }
  ASSERT_GT(steps, 1000) << "too few room anchors to judge";
  EXPECT_LE(moved * 100, steps) << "room anchors that moved more than 0.25 px in a frame: " << moved << " of "
                                << steps << " steps (worst " << worst << " px)";
}

// ---- steps and turns ----------------------------------------------------------------

// The matched points themselves (before the shown position's smoothing) step with the
// subject to a small part of a cell, at speeds that are no whole number of cells. A
// match rounded to whole cells is off by a good part of a cell on most steps; one
// whose reads lean toward whole cells (bilinear to the end) by 0.1-0.12 px here.
TEST(AnchorFollow, MatchedPointsStepWithTheSubjectToASmallPartOfACell) {
  struct Case {
    const char* what;
    float vx, vy;  // pixels per frame (a cell is 4 pixels)
  };
  const Case cases[] = {
      {"a third of a cell a frame", 1.3f, 0.0f},
      {"diagonal, under half a cell", 1.8f, -0.9f},
      {"one and a quarter cells a frame", 5.0f, 0.6f},
  };
  const Shot shot(31);
  for (const Case& c : cases) {
    VisionCore core;
    int frame = 0;
    learnRoom(core, shot, frame);
    std::vector<fx::AnchorTrack> before;
    std::vector<float> errors;
    for (int k = 0; k < 70; ++k, ++frame) {
      // The subject's place in whole pixels: the cells average it exactly, the step
      // between two frames is the rounded one.
      const int sx = 40 + static_cast<int>(std::lround(c.vx * k)), sy = 180 + static_cast<int>(std::lround(c.vy * k));
      const int px = 40 + static_cast<int>(std::lround(c.vx * (k - 1))), py = 180 + static_cast<int>(std::lround(c.vy * (k - 1)));
      showFrame(core, shot, sx, sy, true);
      stages(core, frame);
      if (k >= 30) {
        for (const fx::AnchorTrack& t : core.tracks) {
          const auto* it = testsupport::findById(before, t.id);
          // Well inside the subject in the frame before: a window at its outline holds
          // the room's stillness too.
          if (!it || !inside(it->fx, it->fy, px, py, -16)) continue;
          errors.push_back(std::hypot(t.fx - it->fx - static_cast<float>(sx - px), t.fy - it->fy - static_cast<float>(sy - py)));
        }
      }
      before = core.tracks;
    }
    ASSERT_GT(errors.size(), 300u) << c.what;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 0.09f) << c.what << ": median step error of the matched points (pixels; a cell is 4)";
  }
}

// A subject turning in place: its points move by different amounts across a window,
// and the shift that fits the whole window is the motion of its strongest texture,
// not of the followed point. The matched points must step as the subject turns them.
TEST(AnchorFollow, MatchedPointsTurnWithATurningSubject) {
  const Shot shot(41);
  const float cx = 320.5f, cy = 190.5f, turn = 0.025f;  // pixels; radians a frame
  auto show = [&](VisionCore& core, float angle) {
    showFrame(core, shot, 0, 0, false);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int gy = 0; gy < 90; ++gy) {
      for (int gx = 0; gx < 160; ++gx) {
        if (std::abs(gx * 4 + 2 - cx) > 80 || std::abs(gy * 4 + 2 - cy) > 80) continue;
        float sum = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            const float dx = gx * 4 + i + 0.5f - cx, dy = gy * 4 + j + 0.5f - cy;
            const float lx = c * dx + s * dy, ly = -s * dx + c * dy;  // the subject's own place
            if (std::abs(lx) < 60 && std::abs(ly) < 60)
              sum += 80 + 110 * valueNoise(lx + 60, ly + 60, 14, 43) + 50 * valueNoise(lx + 60, ly + 60, 6, 44);
            else
              sum += shot.room[static_cast<size_t>(gy * 4 + j) * kW + gx * 4 + i];
          }
        }
        core.cells[(static_cast<size_t>(gy) * 160 + gx) * 4] = static_cast<uint8_t>(std::clamp(std::lround(sum / 16), 0L, 255L));
      }
    }
  };
  VisionCore core;
  int frame = 0;
  learnRoom(core, shot, frame);
  std::vector<fx::AnchorTrack> before;
  std::vector<float> errors;
  for (int k = 0; k < 60; ++k, ++frame) {
    show(core, turn * k);
    stages(core, frame);
    if (k >= 20) {
      const float c = std::cos(turn), s = std::sin(turn);
      for (const fx::AnchorTrack& t : core.tracks) {
        const auto* it = testsupport::findById(before, t.id);
        if (!it) continue;
        const float dx = it->fx - cx, dy = it->fy - cy;
        if (std::hypot(dx, dy) > 44) continue;  // well inside the subject at any angle
        errors.push_back(std::hypot(t.fx - (cx + c * dx - s * dy), t.fy - (cy + s * dx + c * dy)));
      }
    }
    before = core.tracks;
  }
  ASSERT_GT(errors.size(), 150u);
  std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
  // 0.1 px here; the window's shift taken for the point's own (no deformation) 0.2 px.
  EXPECT_LE(errors[errors.size() / 2], 0.14f) << "median step error of the matched points on the turning subject (pixels)";
}

// Windows at the subject's outline reach over it into the room: the mask is grown by a
// cell, so its outer ring is room, and the ring inside mixes the subject with the room
// behind it. A still, strongly textured room there would hold such a window back while
// the subject moves on. The matched points within a window's reach of the outline
// must step with the subject all the same.
TEST(AnchorFollow, PointsNearTheOutlineStepWithTheSubjectOverABusyRoom) {
  struct Case {
    const char* what;
    float vx, vy;  // pixels per frame (a cell is 4 pixels)
    int x0, y0;    // the subject's first top-left corner
  };
  const Case cases[] = {
      {"walking right and down", 3.0f, 1.0f, 40, 120},
      {"falling", 0.0f, 2.0f, 270, 20},
      {"left and up", -2.5f, -1.0f, 480, 230},
  };
  // Fine, high-contrast room texture: it outweighs the subject's own inside a window.
  Shot shot(31);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) shot.room[static_cast<size_t>(y) * kW + x] = 20 + 200 * valueNoise(x, y, 8, 99);
  for (const Case& c : cases) {
    VisionCore core;
    int frame = 0;
    learnRoom(core, shot, frame);
    auto place = [&](int k, int& sx, int& sy) {
      sx = c.x0 + static_cast<int>(std::lround(c.vx * k));
      sy = c.y0 + static_cast<int>(std::lround(c.vy * k));
    };
    std::vector<fx::AnchorTrack> before;
    std::vector<float> errors;
    for (int k = 0; k < 70; ++k, ++frame) {
      int sx, sy, px, py;
      place(k, sx, sy);
      place(k - 1, px, py);
      showFrame(core, shot, sx, sy, true);
      stages(core, frame);
      if (k >= 20) {
        for (const fx::AnchorTrack& t : core.tracks) {
          const auto* it = testsupport::findById(before, t.id);
          if (!it) continue;
          // On the subject, and no further inside than a window reaches (4 cells).
          if (!inside(it->fx, it->fy, px, py, 0) || inside(it->fx, it->fy, px, py, -16)) continue;
          errors.push_back(std::hypot(t.fx - it->fx - static_cast<float>(sx - px),
                                      t.fy - it->fy - static_cast<float>(sy - py)));
        }
      }
      before = core.tracks;
    }
    ASSERT_GT(errors.size(), 1000u) << c.what;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    // 0.20-0.23 px here; with the outline weighing as the subject, the room holds these
    // windows back by 0.43-0.54 px.
    EXPECT_LE(errors[errors.size() / 2], 0.33f)
        << c.what << ": points near the outline lag the subject (median step error, pixels; a cell is 4)";
  }
}

// A still screen below a walking subject shows a new low-contrast still every few
// frames (a slideshow). Its windows have little gradient, so their points borrow the
// walker's step and are matched again from there; when the screen changes, that match
// lands on a picture unlike the one it left and must be refused: the point did not
// move. Taken where it landed, the screen's points jump with the walker at every change.
TEST(AnchorFollow, APictureChangingBesideAWalkerDoesNotTakeItsStep) {
  struct Case {
    const char* what;
    int everyFrames;  // the screen shows a new still this often
  };
  const Case cases[] = {{"a new still four times a second", 15}, {"ten times a second", 6}};
  constexpr int kWalk = 5;                                // pixels per frame, to the right
  constexpr int kTop = 90;                                // the walker's top edge
  constexpr int kX = 100, kY = kTop + kSide, kScreenW = 300, kScreenH = 80;  // the screen, pixels
  const Shot shot(0x91u);
  for (const Case& c : cases) {
    VisionCore core;
    int frame = 0;
    // Four seconds of the empty room: the background holds all nine pictures, so the
    // screen stays subject for the whole run.
    for (; frame < 240; ++frame) {
      showFrame(core, shot, 0, 0, false);
      stages(core, frame);
    }
    std::vector<fx::AnchorTrack> before;
    double along = 0;
    int steps = 0;
    for (int k = 0; k < 90; ++k, ++frame) {
      showFrame(core, shot, 20 + kWalk * k, kTop, true);
      const uint32_t still = 7u + static_cast<uint32_t>(k / c.everyFrames);
      for (int cy = (kY + 3) / 4; cy < (kY + kScreenH) / 4; ++cy) {  // the cells it fills
        for (int cx = kX / 4; cx < (kX + kScreenW) / 4; ++cx) {
          float sum = 0;
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) sum += 100 + 16 * (valueNoise(cx * 4 + i - kX, cy * 4 + j - kY, 8, still) - 0.5f);
          core.cells[(static_cast<size_t>(cy) * 160 + cx) * 4] = static_cast<uint8_t>(std::lround(sum / 16));
        }
      }
      stages(core, frame);
      if (k >= 10 && k % c.everyFrames == 0) {
        for (const fx::AnchorTrack& t : core.tracks) {
          const auto* it = testsupport::findById(before, t.id);
          if (!it) continue;
          const bool onScreen = it->fx >= kX + 8 && it->fx < kX + kScreenW - 8 && it->fy >= kY + 4 &&
                                it->fy < kY + kScreenH - 8;
          if (!onScreen) continue;
          along += t.fx - it->fx;
          ++steps;
        }
      }
      before = core.tracks;
    }
    ASSERT_GT(steps, 300) << c.what << ": too few points on the screen to judge";
    // 0.46-0.64 px here; taking the match where it landed, 1.6-1.8 px.
    EXPECT_LE(along / steps, 1.0) << c.what << ": the screen's points took the walker's step when the picture changed "
                                  << "(mean step along the walk, pixels; the walker's is " << kWalk << ")";
  }
}
