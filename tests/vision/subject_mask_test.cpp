// Grid size, median background and subject mask on hand-made cells (no GL).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"

using fx::DetectConfig;
using fx::DetectMode;
using fx::VisionCore;

namespace {

struct Cell {
  uint8_t l, a, c;
};

// A grid of identical cells.
void setGrid(VisionCore& core, int w, int h, Cell fill = {0, 255, 0}) {
  core.gridW = w;
  core.gridH = h;
  core.cells.assign(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    core.cells[i * 4] = fill.l;
    core.cells[i * 4 + 1] = fill.a;
    core.cells[i * 4 + 3] = fill.c;
  }
}

void setCell(VisionCore& core, int x, int y, Cell v) {
  size_t i = (static_cast<size_t>(y) * core.gridW + x) * 4;
  core.cells[i] = v.l;
  core.cells[i + 1] = v.a;
  core.cells[i + 3] = v.c;
}

void setL(VisionCore& core, int x, int y, uint8_t l) { core.cells[(static_cast<size_t>(y) * core.gridW + x) * 4] = l; }

uint8_t maskAt(const VisionCore& core, int x, int y) { return core.mask[static_cast<size_t>(y) * core.gridW + x]; }

int flaggedCount(const VisionCore& core) {
  return static_cast<int>(std::count(core.mask.begin(), core.mask.end(), 255));
}

DetectConfig modeConfig(DetectMode mode, float threshold = 0.45f) {
  DetectConfig cfg;
  cfg.mode = mode;
  cfg.threshold = threshold;
  return cfg;
}

// Textured static picture: L in 40..120 from a hash of the cell.
void texture(VisionCore& core) {
  for (int y = 0; y < core.gridH; ++y)
    for (int x = 0; x < core.gridW; ++x)
      setL(core, x, y, static_cast<uint8_t>(40 + fx::lowbias32(uint32_t(y * 1000 + x)) % 81));
}

// Runs the background for `seconds` at 60 readbacks per second on the current cells.
double settle(VisionCore& core, double t0, double seconds) {
  double t = t0;
  for (int f = 0; f < static_cast<int>(seconds * 60); ++f, t += 1.0 / 60) core.updateBackground(t);
  return t;
}

}  // namespace

// ---- grid size ----------------------------------------------------------------------

TEST(AnalysisGrid, LongerSideGets160Cells) {
  struct Case {
    int w, h, gw, gh;
  };
  const Case cases[] = {
      {1920, 1080, 160, 90}, {1280, 720, 160, 90}, {3840, 2160, 160, 90}, {1366, 768, 160, 90},
      {640, 480, 160, 120},  {720, 576, 160, 128}, {1080, 1920, 90, 160}, {1000, 1000, 160, 160},
      {4000, 100, 160, 16},  {100, 4000, 16, 160}, {0, 0, 160, 16},
      // 161 x 160 / 320 = 80.5: halves round away from zero
      {320, 161, 160, 81},   {161, 320, 81, 160},
  };
  for (const Case& c : cases) {
    int gw = -1, gh = -1;
    fx::analysisGridSize(c.w, c.h, gw, gh);
    EXPECT_EQ(gw, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(gh, c.gh) << c.w << "x" << c.h;
  }
}

// ---- background ---------------------------------------------------------------------

// Pictures of one cell taken at 1 s spacing against a brute-force median of the last
// nine (sorted copy, upper middle for even counts).
TEST(Background, IsTheMedianOfTheLastNinePictures) {
  VisionCore core;
  setGrid(core, 4, 3);
  std::deque<uint8_t> held;
  const uint8_t seq[] = {10, 200, 30, 40, 250, 60, 70, 80, 90, 5, 5, 5, 5, 220, 221, 222, 223};
  double t = 0;
  for (uint8_t v : seq) {
    setL(core, 2, 1, v);
    core.updateBackground(t);
    t += 1.0;
    held.push_back(v);
    if (held.size() > 9) held.pop_front();
    std::vector<uint8_t> sorted(held.begin(), held.end());
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(core.background[1 * 4 + 2], sorted[sorted.size() / 2]) << "after picture " << held.size();
    EXPECT_EQ(core.historyCount, static_cast<int>(held.size()));
    EXPECT_EQ(core.background[0], 0);
  }
}

TEST(Background, PicturesFollowTheInterval) {
  VisionCore core;
  setGrid(core, 4, 3);
  setL(core, 1, 1, 90);  // a picture, not a flat one (those are not learnt)
  core.config.backgroundAdapt = 0.5f;  // 0.49 s once full, 0.2 s while filling
  core.updateBackground(10.0);
  EXPECT_EQ(core.historyCount, 1);
  core.updateBackground(10.15);
  EXPECT_EQ(core.historyCount, 1);
  core.updateBackground(10.21);
  EXPECT_EQ(core.historyCount, 2);
  double t = 10.21;
  while (core.historyCount < 9) core.updateBackground(t += 0.21);
  const int slot = core.historySlot;
  core.updateBackground(t + 0.3);  // full now: 0.49 s apart
  EXPECT_EQ(core.historySlot, slot);
  core.updateBackground(t + 0.5);
  EXPECT_EQ(core.historySlot, (slot + 1) % 9);
  // A clock that went backwards takes a picture at once.
  core.updateBackground(t - 5.0);
  EXPECT_EQ(core.historySlot, (slot + 2) % 9);
  EXPECT_DOUBLE_EQ(core.lastPush, t - 5.0);

  // A count of 0 (grid change) restarts: one picture, the rest zeroed.
  setL(core, 0, 0, 77);
  core.historyCount = 0;
  core.updateBackground(t - 4.99);
  EXPECT_EQ(core.historyCount, 1);
  EXPECT_EQ(core.historySlot, 1);
  EXPECT_EQ(core.background[0], 77);
}

// ---- motion -------------------------------------------------------------------------

TEST(SubjectMask, MotionFlagsWhatEntersAndNotWhatStays) {
  VisionCore core;
  setGrid(core, 160, 90);
  texture(core);
  DetectConfig cfg = modeConfig(DetectMode::Motion);
  double t = settle(core, 0.0, 3.0);
  core.buildMask(cfg);
  EXPECT_EQ(flaggedCount(core), 0) << "a static picture is not motion";

  // Enter: a 5 x 5 object 60 levels brighter, and two cells just around the level
  // (threshold 0.45 needs a difference above 19.5).
  for (int y = 40; y < 45; ++y)
    for (int x = 70; x < 75; ++x) setL(core, x, y, uint8_t(core.background[y * 160 + x] + 60));
  setL(core, 20, 20, uint8_t(core.background[20 * 160 + 20] + 19));
  setL(core, 20, 60, uint8_t(core.background[60 * 160 + 20] + 20));
  core.updateBackground(t);
  core.buildMask(cfg);
  EXPECT_EQ(maskAt(core, 20, 20), 0);
  EXPECT_EQ(maskAt(core, 20, 60), 255);
  for (int y = 39; y <= 45; ++y)
    for (int x = 69; x <= 75; ++x) EXPECT_EQ(maskAt(core, x, y), 255) << x << "," << y;
  EXPECT_EQ(flaggedCount(core), 49 + 9);

  // Staying put it becomes background (5 of 9 pictures at 0.49 s).
  t = settle(core, t, 3.0);
  core.buildMask(cfg);
  EXPECT_EQ(flaggedCount(core), 0);
}

// ---- Auto ---------------------------------------------------------------------------

TEST(SubjectMask, AutoPicksKeyedAlphaThenMotionThenBright) {
  DetectConfig cfg = modeConfig(DetectMode::Auto);
  {
    // Keyed: opaque dark left half, transparent right half. Bright and Motion would
    // flag nothing here, so a flagged left half shows the alpha rule was chosen.
    VisionCore core;
    setGrid(core, 160, 90, {0, 0, 0});
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 80; ++x) setCell(core, x, y, {0, 255, 0});
    core.updateBackground(0.0);
    core.buildMask(cfg);
    EXPECT_EQ(maskAt(core, 80, 10), 255);  // grown by one column
    EXPECT_EQ(maskAt(core, 81, 10), 0);
    EXPECT_EQ(flaggedCount(core), 81 * 90);
  }
  // Motion only when more than n / 300 = 48 cells moved; the moved cells are darker
  // than the rest, so Bright (the fallback) flags nothing.
  for (int movedCells : {48, 49}) {
    VisionCore core;
    setGrid(core, 160, 90, {100, 255, 0});
    for (int x = 0; x < 160; ++x) setL(core, x, 80, 160);  // a bright row: a picture, not a flat one
    double t = settle(core, 0.0, 2.0);
    for (int i = 0; i < movedCells; ++i) setL(core, 10 + i % 10, 10 + i / 10, 50);
    core.updateBackground(t);
    core.buildMask(cfg);
    if (movedCells > 48) {
      EXPECT_EQ(maskAt(core, 10, 10), 255);
    } else {
      EXPECT_EQ(maskAt(core, 10, 10), 0);
    }
  }
  {
    // Bright with the adaptive level: never below mean + 0.08.
    VisionCore core;
    setGrid(core, 160, 90, {77, 255, 0});  // 0.302
    setL(core, 40, 40, 97);                 // +0.078: below the floor
    setL(core, 120, 40, 100);               // +0.090: above it
    core.updateBackground(0.0);
    core.buildMask(cfg);
    EXPECT_EQ(maskAt(core, 40, 40), 0);
    EXPECT_EQ(maskAt(core, 120, 40), 255);
    EXPECT_EQ(flaggedCount(core), 9);
  }
}

// Auto's choice at its edges. Keyed alpha: strictly more than 2 % and strictly less
// than 98 % of the cells below 128 (n = 14400: 288 cells is exactly 2 %, 14112 exactly
// 98 %). Motion: strictly more than n / 300 = 48 cells differing from the background
// by 7 levels or more. Threshold 0 makes Motion flag a change of 4 levels, so what the
// mask shows tells which rule ran: Motion flags the moved block and nothing else,
// Bright (the fallback) flags the brightest texture cells and not the block.
TEST(SubjectMask, AutoChoiceAtItsBoundaries) {
  struct AlphaCase {
    int transparent;
    bool keyed;
  };
  for (const AlphaCase& c : {AlphaCase{288, false}, AlphaCase{289, true}, AlphaCase{14111, true},
                             AlphaCase{14112, false}}) {
    // All luma 0: Bright and Motion flag nothing, the alpha rule flags the opaque cells.
    VisionCore core;
    setGrid(core, 160, 90, {0, 255, 0});
    for (int i = 0; i < c.transparent; ++i) core.cells[static_cast<size_t>(14399 - i) * 4 + 1] = 0;
    core.updateBackground(0.0);
    core.buildMask(modeConfig(DetectMode::Auto));
    EXPECT_EQ(flaggedCount(core) > 0, c.keyed) << c.transparent << " transparent cells";
  }

  struct MotionCase {
    int cells, levels;
    bool motion;
  };
  const MotionCase motionCases[] = {{48, 7, false}, {49, 7, true}, {49, 6, false}, {60, 6, false}};
  for (const MotionCase& c : motionCases) {
    VisionCore core;
    setGrid(core, 160, 90);
    texture(core);
    for (int y = 18; y < 30; ++y)
      for (int x = 18; x < 30; ++x) setL(core, x, y, 50);  // dark: Bright never flags the block
    uint8_t brightest = 0;
    for (size_t i = 0; i < 160 * 90; ++i) brightest = std::max(brightest, core.cells[i * 4]);
    double t = settle(core, 0.0, 2.0);
    for (int i = 0; i < c.cells; ++i) setL(core, 20 + i % 8, 20 + i / 8, uint8_t(50 - c.levels));
    core.updateBackground(t);
    core.buildMask(modeConfig(DetectMode::Auto, 0.0f));
    int brightFlagged = 0;
    for (int y = 40; y < 90; ++y)
      for (int x = 40; x < 160; ++x) brightFlagged += core.cells[(y * 160 + x) * 4] == brightest && maskAt(core, x, y);
    const std::string what = std::to_string(c.cells) + " cells by " + std::to_string(c.levels);
    EXPECT_EQ(maskAt(core, 21, 21) == 255, c.motion) << what;
    EXPECT_EQ(brightFlagged == 0, c.motion) << what;
  }
}

// ---- flat pictures ------------------------------------------------------------------

// Black (or any one-level picture) is neither learnt nor motion: after black frames
// the background is what it was, and Motion flags nothing while the black lasts.
TEST(Background, FlatPicturesAreNotLearnt) {
  VisionCore core;
  setGrid(core, 160, 90);
  texture(core);
  double t = settle(core, 0.0, 2.0);
  const std::vector<uint8_t> learnt = core.background;
  const int count = core.historyCount;
  for (uint8_t level : {uint8_t{0}, uint8_t{200}}) {
    VisionCore flat = core;
    for (size_t i = 0; i < 160 * 90; ++i) flat.cells[i * 4] = level;
    flat.cells[4] = uint8_t(level ^ 1);  // one level of spread is still flat
    double ft = settle(flat, t, 3.0);
    flat.buildMask(modeConfig(DetectMode::Motion));
    EXPECT_TRUE(flat.pictureFlat) << int(level);
    EXPECT_EQ(flat.historyCount, count) << int(level);
    EXPECT_EQ(flat.background, learnt) << int(level);
    EXPECT_EQ(flaggedCount(flat), 0) << int(level);
    (void)ft;
  }
  // Two levels of spread in a few cells is a picture: it is learnt.
  VisionCore grey;
  setGrid(grey, 160, 90, {100, 255, 0});
  for (int x = 0; x < 160; ++x) setL(grey, x, 0, 140);
  grey.updateBackground(0.0);
  EXPECT_FALSE(grey.pictureFlat);
  EXPECT_EQ(grey.historyCount, 1);
}

// ---- single-cell rules --------------------------------------------------------------

// One special cell on a neutral grid. A flagged middle cell grows to 3 x 3, a corner
// cell to 2 x 2; thresholds outside [0, 1] act as the nearer end.
TEST(SubjectMask, CellRules) {
  struct Case {
    const char* what;
    DetectMode mode;
    float threshold;
    Cell fill, cell;
    bool flagged;
  };
  const Case cases[] = {
      {"bright above 0.45", DetectMode::Bright, 0.45f, {0, 255, 0}, {116, 255, 0}, true},
      {"bright just below 0.45", DetectMode::Bright, 0.45f, {0, 255, 0}, {114, 255, 0}, false},
      {"bright, user level ignores a bright mean", DetectMode::Bright, 0.45f, {0, 255, 0}, {200, 255, 0}, true},
      {"bright, threshold -0.5 acts as 0", DetectMode::Bright, -0.5f, {0, 255, 0}, {1, 255, 0}, true},
      {"bright, threshold 1.5 acts as 1", DetectMode::Bright, 1.5f, {0, 255, 0}, {255, 255, 0}, false},
      {"dark and opaque", DetectMode::Dark, 0.45f, {255, 255, 0}, {130, 255, 0}, true},
      {"dark but transparent", DetectMode::Dark, 0.45f, {255, 255, 0}, {0, 120, 0}, false},
      {"dark, threshold -1 acts as 0", DetectMode::Dark, -1.0f, {255, 255, 0}, {254, 255, 0}, true},
      {"dark, threshold 2 acts as 1", DetectMode::Dark, 2.0f, {255, 255, 0}, {0, 255, 0}, false},
      {"alpha above 0.455", DetectMode::AlphaKeyed, 0.45f, {0, 0, 0}, {0, 117, 0}, true},
      {"alpha below 0.455", DetectMode::AlphaKeyed, 0.45f, {0, 0, 0}, {0, 115, 0}, false},
      {"colour above 0.32", DetectMode::Color, 0.45f, {0, 255, 0}, {0, 255, 83}, true},
      {"colour below 0.32", DetectMode::Color, 0.45f, {0, 255, 0}, {0, 255, 81}, false},
      {"unknown mode", static_cast<DetectMode>(42), 0.45f, {0, 255, 0}, {255, 255, 255}, false},
  };
  struct Spot {
    int x, y, expected;
  };
  const Spot spots[] = {{10, 8, 9}, {0, 0, 4}, {19, 15, 4}};
  for (const Case& c : cases) {
    for (const Spot& s : spots) {
      VisionCore core;
      setGrid(core, 20, 16, c.fill);
      setCell(core, s.x, s.y, c.cell);
      core.updateBackground(0.0);
      core.buildMask(modeConfig(c.mode, c.threshold));
      const int expected = c.flagged ? s.expected : 0;
      EXPECT_EQ(flaggedCount(core), expected) << c.what << " at " << s.x << "," << s.y;
      EXPECT_FLOAT_EQ(core.coverage, expected / 320.0f) << c.what;
      if (c.flagged) {
        for (int y = s.y - 1; y <= s.y + 1; ++y)
          for (int x = s.x - 1; x <= s.x + 1; ++x)
            if (x >= 0 && y >= 0 && x < 20 && y < 16) {
              EXPECT_EQ(maskAt(core, x, y), 255) << c.what;
            }
      }
    }
  }
}

TEST(SubjectMask, EdgesOnAVerticalStepFlagFourColumns) {
  VisionCore core;
  setGrid(core, 160, 90, {0, 255, 0});
  for (int y = 0; y < 90; ++y)
    for (int x = 80; x < 160; ++x) setL(core, x, y, 255);
  core.updateBackground(0.0);
  core.buildMask(modeConfig(DetectMode::Edges));
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(maskAt(core, x, y), (x >= 78 && x <= 81) ? 255 : 0) << x << "," << y;
  EXPECT_FLOAT_EQ(core.coverage, 4.0f / 160.0f);

  // "Everywhere": threshold 0.05 needs a gradient above 0.06 (15.3 levels over two cells).
  VisionCore soft;
  setGrid(soft, 160, 90, {0, 255, 0});
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) setL(soft, x, y, uint8_t(x < 40 ? 0 : x < 120 ? 16 : 31));
  soft.buildMask(modeConfig(DetectMode::Edges, 0.05f));
  EXPECT_EQ(maskAt(soft, 39, 5), 255);  // 16 levels
  EXPECT_EQ(maskAt(soft, 37, 5), 0);
  EXPECT_EQ(maskAt(soft, 119, 5), 0);   // 15 levels
  EXPECT_EQ(flaggedCount(soft), 4 * 90);
}

TEST(SubjectMask, CellsThatDoNotFillTheGridGiveAnEmptyMask) {
  VisionCore core;
  setGrid(core, 20, 16, {255, 255, 255});
  core.cells.resize(10);
  core.updateBackground(0.0);
  core.buildMask(modeConfig(DetectMode::Bright, 0.0f));
  EXPECT_EQ(core.mask.size(), 320u);
  EXPECT_EQ(flaggedCount(core), 0);
  EXPECT_EQ(core.coverage, 0.0f);
}
