// The analysis pass and its readback ring on llvmpipe: cell bytes against a CPU
// reference of the per-cell measure, row order, fence handling (held back through the
// poll hook the way a slow GPU would), grid changes and the GL lifecycle.
//
// Sections: pictures, CPU reference of one cell's bytes,
// the held analyser and the fixture, cells and fences, storage and bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "fx/gl.h"
#include "fx/vision/vision_analyzer.h"
#include "support/gl_test.h"
#include "support/picture.h"

using fx::DetectConfig;
using fx::DetectMode;
using testsupport::Picture;

namespace {

// ---- pictures -----------------------------------------------------------------------

// One premultiplied RGBA8 pixel of a testsupport::Picture.
struct Rgba {
  uint8_t r, g, b, a;
};

// A w x h picture of one colour.
Picture filled(int w, int h, Rgba c) {
  Picture pic;
  pic.width = w;
  pic.height = h;
  pic.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pic.rgba.size(); i += 4) std::memcpy(&pic.rgba[i], &c, 4);
  return pic;
}
Rgba pixelOf(const Picture& pic, int x, int y) {
  const uint8_t* p = pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}
void setPixel(Picture& pic, int x, int y, Rgba c) {
  std::memcpy(&pic.rgba[(static_cast<size_t>(y) * pic.width + x) * 4], &c, 4);
}
void fill(Picture& pic, int x0, int y0, int x1, int y1, Rgba c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) setPixel(pic, x, y, c);
}

const Rgba kLeak = {255, 0, 255, 255};  // outside the used part of a texture

// Uploads the picture into the lower-left corner of a texW x texH texture (GL row 0 is
// the bottom of the picture), the rest filled with kLeak. Nearest filtering.
GLuint uploadPicture(const Picture& pic, int texW = 0, int texH = 0, GLuint tex = 0) {
  texW = texW ? texW : pic.width;
  texH = texH ? texH : pic.height;
  std::vector<Rgba> data(static_cast<size_t>(texW) * texH, kLeak);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) data[static_cast<size_t>(pic.height - 1 - y) * texW + x] = pixelOf(pic, x, y);
  if (tex == 0) glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// ---- CPU reference of one cell's bytes ----------------------------------------------

// The hue parameters as the stage takes them: a turn is 24576.
struct HueUnits {
  int hue = 0, nearEdge = 0, farEdge = 0;
  HueUnits(float h, float range) {
    range = std::min(std::max(range, 0.01f), 1.0f);
    hue = static_cast<int>(std::lround((h - std::floor(h)) * 24576.0f)) % 24576;
    nearEdge = static_cast<int>(std::lround(0.6f * range * 24576.0f));
    farEdge = static_cast<int>(std::lround(1.2f * range * 24576.0f));
  }
};

int smoothUnitRef(int x, int e0, int e1) {
  if (x <= e0) return 0;
  if (x >= e1) return 4096;
  const int t = (x - e0) * 4096 / (e1 - e0);
  return (t * t / 4096) * (3 * 4096 - 2 * t) / 4096;
}

// The hexcone hue of a colour with largest channel hi and spread d > 0, in 1/24576
// of a turn, each sixth 4096 with the division rounded down.
int hueRef(int r, int g, int b, int hi, int d) {
  auto part = [d](int x) { return 4096 * x / d; };
  if (hi == r) return g >= b ? part(g - b) : 24576 - part(b - g);
  if (hi == g) return b >= r ? 8192 + part(b - r) : 8192 - part(r - b);
  return r >= g ? 16384 + part(r - g) : 16384 - part(g - r);
}

// Expected cells (row 0 at the top) of the picture (used part usedW x usedH in the
// lower-left corner of a texW x texH texture): per cell the texels under the 4 x 4
// points (i + 0.5) / 4, and the measures summed and rounded in integers.
std::vector<uint8_t> referenceCells(const Picture& pic, int usedW, int usedH, int gridW, int gridH, bool colorMode,
                                    const HueUnits& hue) {
  std::vector<uint8_t> out(static_cast<size_t>(gridW) * gridH * 4, 0);
  for (int cy = 0; cy < gridH; ++cy) {  // GL row, bottom first
    for (int cx = 0; cx < gridW; ++cx) {
      int64_t L = 0, A = 0, C = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          // The texel under the point (cx + (i + 0.5) / 4) / gridW of the used width.
          const int tx = (8 * cx + 2 * i + 1) * usedW / (8 * gridW);
          const int ty = (8 * cy + 2 * j + 1) * usedH / (8 * gridH);
          const Rgba p = (tx < pic.width && ty < pic.height) ? pixelOf(pic, tx, pic.height - 1 - ty) : kLeak;
          if (p.a == 0) continue;
          L += 2126 * p.r + 7152 * p.g + 722 * p.b;
          A += p.a;
          const int r = std::min(p.r, p.a), g = std::min(p.g, p.a), b = std::min(p.b, p.a);
          const int hi = std::max({r, g, b}), d = hi - std::min({r, g, b});
          if (!colorMode) {
            C += d;
          } else if (d > 0) {
            int dh = std::abs(hueRef(r, g, b, hi, d) - hue.hue);
            dh = std::min(dh, 24576 - dh);
            const int m = (4096 - smoothUnitRef(dh, hue.nearEdge, hue.farEdge)) * smoothUnitRef(d * 4096 / hi, 737, 1638) /
                          4096 * smoothUnitRef(hi * 4096 / p.a, 492, 1229) / 4096;
            C += static_cast<int64_t>(m) * p.a;
          }
        }
      }
      uint8_t* cell = &out[(static_cast<size_t>(gridH - 1 - cy) * gridW + cx) * 4];
      cell[0] = static_cast<uint8_t>((L + 80000) / 160000);
      cell[1] = static_cast<uint8_t>((A + 8) / 16);
      cell[3] = static_cast<uint8_t>(colorMode ? (C + 32768) / 65536 : (C + 8) / 16);
    }
  }
  return out;
}

// ---- the held analyser and the fixture ----------------------------------------------

// An analyser whose reads land only `holdFrames` analyze calls after they were queued
// (0: as soon as GL says so; -1: never); `failWaits` makes every poll fail outright.
class HeldAnalyzer : public fx::VisionAnalyzer {
 public:
  int holdFrames = 0;
  bool failWaits = false;
  int calls = 0;
  int polls = 0;

  // usedW, usedH: the used part of the texture; 0 takes the whole texture.
  void frame(GLuint tex, int w, int h, double t, float dt, const DetectConfig& cfg, int usedW = 0, int usedH = 0) {
    ++calls;
    if (tex != 0 && (usedW == 0 || usedH == 0)) {
      glBindTexture(GL_TEXTURE_2D, tex);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &usedW);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &usedH);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    analyze(tex, usedW, usedH, w, h, t, dt, cfg);
    // Forget fences the analyser deleted, so a recycled handle is not taken for an old one.
    for (auto it = queuedAt.begin(); it != queuedAt.end();) {
      bool live = false;
      for (const auto& s : slots) live |= s.fence == it->first;
      it = live ? std::next(it) : queuedAt.erase(it);
    }
  }
  int pendingReads() const {
    int n = 0;
    for (const auto& s : slots) n += s.fence != nullptr;
    return n;
  }

 protected:
  GLenum pollFence(GLsync fence) override {
    ++polls;
    auto it = queuedAt.emplace(fence, calls).first;  // first sight = the call that queued it
    if (failWaits) return GL_WAIT_FAILED;
    if (holdFrames < 0 || calls - it->second < holdFrames) return GL_TIMEOUT_EXPIRED;
    return fx::VisionAnalyzer::pollFence(fence);
  }

 private:
  std::map<GLsync, int> queuedAt;
};

uint8_t cellByte(const fx::VisionCore& v, int x, int y, int byte) {
  return v.cells[(static_cast<size_t>(y) * v.gridW + x) * 4 + byte];
}

void expectCellsEqual(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int gridW, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 8; ++i) {
    if (got[i] != want[i]) {
      ++bad;
      ADD_FAILURE() << what << ": cell " << (i / 4) % gridW << "," << (i / 4) / gridW << " byte " << i % 4 << " is "
                    << int(got[i]) << ", expected " << int(want[i]);
    }
  }
}

// Anchor 1 at (x, 0).
fx::Anchor oneAnchor(float x = 0) {
  fx::Anchor a;
  a.id = 1;
  a.x = x;
  return a;
}

// Offline, so that each frame's stages have run on the worker when analyze returns.
class AnalysisPass : public testsupport::OfflineGlTest {
 protected:
  void TearDown() override {
    analyzer.release();
    for (GLuint t : textures) glDeleteTextures(1, &t);
    OfflineGlTest::TearDown();
  }
  GLuint keep(GLuint t) {
    textures.push_back(t);
    return t;
  }
  HeldAnalyzer analyzer;
  std::vector<GLuint> textures;
};

}  // namespace

// ---- cells and fences ---------------------------------------------------------------

TEST_F(AnalysisPass, CellsCarryLumaAlphaAndColorTopRowFirst) {
  ASSERT_TRUE(analyzer.init());

  // Left half white, right half black; in the top-left a keyed-out patch and a
  // half-transparent white one; saturated patches lower down.
  Picture halves = filled(320, 180, {0, 0, 0, 255});
  fill(halves, 0, 0, 160, 180, {255, 255, 255, 255});
  fill(halves, 0, 0, 40, 20, {0, 0, 0, 0});
  fill(halves, 40, 0, 80, 20, {128, 128, 128, 128});
  fill(halves, 200, 120, 240, 160, {255, 0, 0, 255});
  fill(halves, 240, 120, 280, 160, {0, 255, 0, 255});
  fill(halves, 280, 120, 320, 160, {128, 0, 0, 255});
  fill(halves, 200, 160, 240, 180, {255, 14, 0, 255});  // hue 0.009: half inside a range of 0.01

  // The same picture in the corner of a larger texture: only the used part counts.
  struct Case {
    const char* what;
    int texW, texH;
    DetectMode mode;
    float hue, hueRange;
  };
  const Case cases[] = {
      {"auto", 320, 180, DetectMode::Auto, 0.5f, 0.07f},
      {"colour mode, red, range 0 sent as 0.01", 320, 180, DetectMode::Color, 0.0f, 0.0f},
      {"colour mode, green", 320, 180, DetectMode::Color, 1.0f / 3, 0.07f},
      {"used part of a larger texture", 512, 256, DetectMode::Bright, 0.0f, 0.07f},
  };
  for (const Case& c : cases) {
    GLuint tex = keep(uploadPicture(halves, c.texW, c.texH));
    DetectConfig cfg;
    cfg.mode = c.mode;
    cfg.hue = c.hue;
    cfg.hueRange = c.hueRange;
    analyzer.hasData = false;
    for (int i = 0; i < 4 && !analyzer.hasData; ++i) analyzer.frame(tex, 640, 360, i / 60.0, 1 / 60.0f, cfg, 320, 180);
    ASSERT_TRUE(analyzer.hasData) << c.what;
    ASSERT_EQ(analyzer.gridW, 160);
    ASSERT_EQ(analyzer.gridH, 90);
    const bool colorMode = c.mode == DetectMode::Color;
    expectCellsEqual(analyzer.cells,
                     referenceCells(halves, 320, 180, 160, 90, colorMode, HueUnits(c.hue, c.hueRange)), 160, c.what);
    EXPECT_TRUE(fx::checkGlError("analysis test"));

    // The hand-worked values, row 0 at the top.
    const fx::VisionCore& v = analyzer;
    EXPECT_EQ(cellByte(v, 30, 45, 0), 255) << c.what;   // white
    EXPECT_EQ(cellByte(v, 30, 45, 1), 255) << c.what;
    EXPECT_EQ(cellByte(v, 30, 45, 3), 0) << c.what;     // no saturation, no hue
    EXPECT_EQ(cellByte(v, 130, 45, 0), 0) << c.what;    // black
    EXPECT_EQ(cellByte(v, 130, 45, 1), 255) << c.what;
    EXPECT_EQ(cellByte(v, 5, 5, 0), 0) << c.what;       // keyed out
    EXPECT_EQ(cellByte(v, 5, 5, 1), 0) << c.what;
    EXPECT_EQ(cellByte(v, 25, 5, 0), 128) << c.what;    // half-transparent white
    EXPECT_EQ(cellByte(v, 25, 5, 1), 128) << c.what;
    EXPECT_EQ(cellByte(v, 5, 85, 1), 255) << c.what;    // the bottom is opaque white
    EXPECT_EQ(cellByte(v, 2, 0, 2), 0) << c.what;
    const int red = cellByte(v, 110, 70, 3), green = cellByte(v, 130, 70, 3), darkRed = cellByte(v, 150, 70, 3);
    if (c.mode == DetectMode::Color && c.hue == 0.0f) {
      EXPECT_EQ(red, 255);
      EXPECT_EQ(green, 0);
      EXPECT_NEAR(cellByte(v, 110, 85, 3), 118, 3);  // 0.6 to 1.2 of the range
    } else if (c.mode == DetectMode::Color) {
      EXPECT_EQ(red, 0);
      EXPECT_EQ(green, 255);
    } else {
      EXPECT_EQ(red, 255);  // saturation x value
      EXPECT_EQ(green, 255);
      EXPECT_EQ(darkRed, 128);
    }
  }
}

TEST_F(AnalysisPass, ReadsArriveOnlyAfterTheirFenceSignals) {
  ASSERT_TRUE(analyzer.init());
  GLuint white = keep(uploadPicture(filled(320, 180, {255, 255, 255, 255})));
  GLuint black = keep(uploadPicture(filled(320, 180, {0, 0, 0, 255})));
  DetectConfig cfg;
  analyzer.replaceAnchors({oneAnchor()}, 2);
  analyzer.holdFrames = 1;

  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);
  EXPECT_FALSE(analyzer.hasData);
  EXPECT_TRUE(analyzer.cells.empty());
  EXPECT_EQ(analyzer.anchors[0].age, 0.0f) << "no ageing before the first readback";
  EXPECT_EQ(analyzer.pendingReads(), 1);

  analyzer.frame(black, 640, 360, 0.1, 0.1f, cfg);
  ASSERT_TRUE(analyzer.hasData);
  EXPECT_EQ(cellByte(analyzer, 80, 45, 0), 255) << "the first frame's picture, one frame late";
  // The stages ran once: the mask is built, and the flat white picture was not learnt.
  EXPECT_EQ(analyzer.mask.size(), 160u * 90);
  EXPECT_TRUE(analyzer.pictureFlat);
  EXPECT_EQ(analyzer.historyCount, 0);
  EXPECT_EQ(analyzer.pendingReads(), 1);

  analyzer.frame(white, 640, 360, 0.2, 0.1f, cfg);
  EXPECT_EQ(cellByte(analyzer, 80, 45, 0), 0);

  // No input: only size and clock are stored; anchors neither age nor expire.
  const auto before = analyzer.anchors;
  analyzer.frame(0, 320, 240, 5.0, 0.1f, cfg);
  EXPECT_EQ(analyzer.frameW, 320);
  EXPECT_EQ(analyzer.frameH, 240);
  EXPECT_EQ(analyzer.time, 5.0);
  EXPECT_EQ(analyzer.gridW, 160);
  EXPECT_EQ(analyzer.gridH, 90);
  ASSERT_EQ(analyzer.anchors.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(analyzer.anchors[i].age, before[i].age);
    EXPECT_EQ(analyzer.anchors[i].lost, before[i].lost);
  }
}

TEST_F(AnalysisPass, TwoReadyReadsInOnePollNewestWinsStagesRunOnce) {
  ASSERT_TRUE(analyzer.init());
  Picture a = filled(320, 180, {255, 255, 255, 255}), b = filled(320, 180, {0, 0, 0, 255});
  for (int i = 0; i < 160; i += 16) {  // a lattice, so the picture has corners
    fill(b, i, 0, i + 8, 180, {180, 180, 180, 255});
    fill(b, 0, i, 320, i + 4, {90, 90, 90, 255});
  }
  GLuint ta = keep(uploadPicture(a)), tb = keep(uploadPicture(b));
  DetectConfig cfg;
  analyzer.holdFrames = -1;
  analyzer.frame(ta, 640, 360, 0.0, 0.1f, cfg);
  analyzer.frame(tb, 640, 360, 0.1, 0.1f, cfg);
  EXPECT_FALSE(analyzer.hasData);
  EXPECT_EQ(analyzer.pendingReads(), 2);

  analyzer.replaceAnchors({oneAnchor(-1000)}, 2);  // matches nothing, but ages with every update
  // Unrestricted: an anchor off the mask would give its place to a new point at once.
  cfg.anchorsOnSubject = false;
  analyzer.holdFrames = 1;  // the two older reads land now, the third is held
  analyzer.frame(ta, 640, 360, 0.2, 0.1f, cfg);
  ASSERT_TRUE(analyzer.hasData);
  EXPECT_EQ(analyzer.pendingReads(), 1);
  expectCellsEqual(analyzer.cells, referenceCells(b, 320, 180, 160, 90, false, HueUnits(0, 0.07f)), 160, "newest");
  EXPECT_FLOAT_EQ(analyzer.anchors[0].age, 0.1f) << "one update for two readbacks";
  EXPECT_EQ(analyzer.historyCount, 1);

  // Ring overflow: a read still pending when its slot comes round again is dropped.
  analyzer.holdFrames = -1;
  for (int i = 0; i < 6; ++i) analyzer.frame(ta, 640, 360, 0.3 + i * 0.1, 0.1f, cfg);
  EXPECT_EQ(analyzer.pendingReads(), 4);
}

TEST_F(AnalysisPass, GridChangeDropsReadsInFlight) {
  ASSERT_TRUE(analyzer.init());
  GLuint white = keep(uploadPicture(filled(320, 180, {255, 255, 255, 255})));
  GLuint portraitBlack = keep(uploadPicture(filled(180, 320, {0, 0, 0, 255})));
  DetectConfig cfg;

  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);  // lands at once: data for 160 x 90
  ASSERT_TRUE(analyzer.hasData);
  analyzer.replaceAnchors({oneAnchor()}, 2);

  analyzer.holdFrames = -1;
  analyzer.frame(white, 640, 360, 0.1, 0.1f, cfg);
  analyzer.frame(white, 640, 360, 0.2, 0.1f, cfg);
  EXPECT_EQ(analyzer.pendingReads(), 2);

  analyzer.frame(portraitBlack, 360, 640, 0.3, 0.1f, cfg);
  EXPECT_EQ(analyzer.gridW, 90);
  EXPECT_EQ(analyzer.gridH, 160);
  EXPECT_FALSE(analyzer.hasData);
  EXPECT_TRUE(analyzer.cells.empty());
  EXPECT_EQ(analyzer.historyCount, 0);
  EXPECT_EQ(analyzer.pendingReads(), 1) << "only the read of the new size is left";
  EXPECT_EQ(analyzer.anchors.size(), 1u) << "anchors survive a grid change";

  analyzer.holdFrames = 0;
  const int pollsBefore = analyzer.polls;
  analyzer.frame(portraitBlack, 360, 640, 0.4, 0.1f, cfg);
  EXPECT_EQ(analyzer.polls - pollsBefore, 2) << "the dropped reads are never polled";
  ASSERT_TRUE(analyzer.hasData);
  ASSERT_EQ(analyzer.cells.size(), 90u * 160 * 4);
  for (size_t i = 0; i < analyzer.cells.size(); i += 4) ASSERT_EQ(analyzer.cells[i], 0) << "a white cell leaked in";
}

TEST_F(AnalysisPass, FailedWaitKeepsTheFenceUntilTheSlotIsReused) {
  ASSERT_TRUE(analyzer.init());
  GLuint white = keep(uploadPicture(filled(320, 180, {255, 255, 255, 255})));
  DetectConfig cfg;
  analyzer.failWaits = true;
  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);
  EXPECT_FALSE(analyzer.hasData);
  GLsync first = analyzer.slots[0].fence;
  EXPECT_NE(first, nullptr);
  for (int i = 1; i < 4; ++i) analyzer.frame(white, 640, 360, i * 0.1, 0.1f, cfg);
  EXPECT_EQ(analyzer.slots[0].fence, first);
  analyzer.failWaits = false;
  analyzer.frame(white, 640, 360, 0.4, 0.1f, cfg);  // reuses slot 0, then the others land
  EXPECT_TRUE(analyzer.hasData);
  EXPECT_EQ(analyzer.pendingReads(), 0);
}

TEST_F(AnalysisPass, ReleaseThenInitStartsLikeAGridChange) {
  ASSERT_TRUE(analyzer.init());
  GLuint white = keep(uploadPicture(filled(320, 180, {255, 255, 255, 255})));
  DetectConfig cfg;
  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);
  ASSERT_TRUE(analyzer.hasData);
  analyzer.replaceAnchors({oneAnchor()}, 2);

  analyzer.release();
  analyzer.release();  // harmless twice
  EXPECT_EQ(analyzer.program.id, 0u);
  EXPECT_EQ(analyzer.vertexArray, 0u);
  EXPECT_EQ(analyzer.target.fbo, 0u);
  for (const auto& s : analyzer.slots) EXPECT_EQ(s.buffer, 0u);
  EXPECT_EQ(analyzer.gridW, 0);
  EXPECT_EQ(analyzer.anchors.size(), 1u);
  EXPECT_TRUE(fx::checkGlError("after release"));

  // Without a program analyze stores size and clock only.
  analyzer.frame(white, 640, 360, 0.1, 0.1f, cfg);
  EXPECT_EQ(analyzer.gridW, 0);
  EXPECT_EQ(analyzer.anchors[0].age, 0.0f);

  ASSERT_TRUE(analyzer.init());
  analyzer.holdFrames = 1;
  analyzer.frame(white, 640, 360, 0.2, 0.1f, cfg);
  EXPECT_EQ(analyzer.gridW, 160);
  EXPECT_FALSE(analyzer.hasData);
  EXPECT_TRUE(analyzer.cells.empty());
  EXPECT_EQ(analyzer.historyCount, 0);
  EXPECT_EQ(analyzer.anchors[0].age, 0.0f);
  analyzer.frame(white, 640, 360, 0.3, 0.1f, cfg);
  EXPECT_TRUE(analyzer.hasData);
  EXPECT_EQ(analyzer.mask.size(), 160u * 90) << "the stages ran (a flat white picture is not learnt)";
}

// The grid is the same bytes on every driver: each cell is exactly the integer measure
// of the sixteen texels under its sample points, whatever the texture's filtering, for
// cells that span a whole number of texels and cells that do not (a 1366 x 768 input
// gives 8.54 texels a cell), in a padded texture, for both programs. The picture is
// noise with every alpha: grey (no chroma), two equal channels (ties in the hue),
// colour above its alpha (invalid premultiplied input), keyed-out texels with colour.
TEST_F(AnalysisPass, CellsAreTheIntegerMeasureOfTheirSixteenTexels) {
  ASSERT_TRUE(analyzer.init());
  struct Case {
    const char* what;
    int w, h, texW, texH;
    DetectMode mode;
    float hue, hueRange;
  };
  const Case cases[] = {
      {"four texels a cell", 640, 360, 640, 360, DetectMode::Auto, 0, 0},
      {"8.54 texels a cell, padded", 1366, 768, 1400, 800, DetectMode::Auto, 0, 0},
      {"2.4 texels a cell, colour mode, orange", 384, 216, 384, 216, DetectMode::Color, 0.07f, 0.07f},
      {"8.54 texels a cell, colour mode, cyan, wide range", 1366, 768, 1366, 768, DetectMode::Color, 0.5f, 0.3f},
  };
  for (const Case& c : cases) {
    Picture noise = filled(c.w, c.h, {0, 0, 0, 0});
    uint32_t h = 12345u + static_cast<uint32_t>(c.w);
    for (int i = 0; i < c.w * c.h; ++i) {
      h = h * 1664525u + 1013904223u;
      const uint8_t a = static_cast<uint8_t>((h >> 24) % 5 == 0 ? 255 : (h >> 16) % 7 == 0 ? 0 : (h >> 16) & 255);
      const int kind = static_cast<int>((h >> 8) % 5);
      uint8_t col[3];
      for (int k = 0; k < 3; ++k) col[k] = static_cast<uint8_t>(((h >> (3 * k)) & 255u) * a / 255u);
      if (kind == 0) col[1] = col[2] = col[0];  // grey
      if (kind == 1) col[1] = col[0];           // two equal largest channels, or smallest
      if (kind == 2) col[(h >> 13) % 3] = 0;
      if (kind == 3) col[(h >> 11) % 3] = 255;  // above its alpha
      setPixel(noise, i % c.w, i / c.w, {col[0], col[1], col[2], a});
    }
    GLuint tex = keep(uploadPicture(noise, c.texW, c.texH));
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    DetectConfig cfg;
    cfg.mode = c.mode;
    cfg.hue = c.hue;
    cfg.hueRange = c.hueRange;
    analyzer.hasData = false;
    for (int i = 0; i < 4 && !analyzer.hasData; ++i) analyzer.frame(tex, c.w, c.h, i / 60.0, 1 / 60.0f, cfg, c.w, c.h);
    ASSERT_TRUE(analyzer.hasData) << c.what;
    const int gw = analyzer.gridW, gh = analyzer.gridH;
    const std::vector<uint8_t> want =
        referenceCells(noise, c.w, c.h, gw, gh, c.mode == DetectMode::Color, HueUnits(c.hue, c.hueRange));
    size_t colored = 0;
    for (size_t i = 3; i < want.size(); i += 4) colored += want[i] > 0 ? 1 : 0;
    EXPECT_GT(colored, static_cast<size_t>(gw) * gh / 4) << c.what;
    expectCellsEqual(analyzer.cells, want, gw, c.what);
  }
}

// ---- storage and bindings -----------------------------------------------------------

namespace {

// glBufferData calls on the pixel-pack target while counting is on.
bool countingPackData = false;
int packAllocations = 0;
PFNGLBUFFERDATAPROC realBufferData = nullptr;

void GLAPIENTRY countBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
  if (countingPackData && target == GL_PIXEL_PACK_BUFFER) ++packAllocations;
  realBufferData(target, size, data, usage);
}

}  // namespace

// Each buffer of the ring gets its storage once per grid size and is reused after
// that: storage asked for again on every frame is a driver allocation (and, for a
// buffer the GPU still writes, a wait) in each frame.
TEST_F(AnalysisPass, ReadbackBuffersGetStorageOncePerGridSize) {
  ASSERT_TRUE(analyzer.init());
  GLuint pic = keep(uploadPicture(filled(320, 180, {200, 120, 40, 255})));
  DetectConfig cfg;
  realBufferData = __glewBufferData;
  __glewBufferData = countBufferData;
  countingPackData = true;
  int frame = 0;
  auto frames = [&](int n, int w, int h) {
    packAllocations = 0;
    for (int i = 0; i < n; ++i, ++frame) analyzer.frame(pic, w, h, frame / 30.0, 1.0f / 30, cfg);
    return packAllocations;
  };
  const int steady = frames(5 * fx::VisionAnalyzer::kSlots, 640, 360);
  const int resized = frames(5 * fx::VisionAnalyzer::kSlots, 360, 640);  // 90 x 160 instead of 160 x 90
  const int again = frames(5 * fx::VisionAnalyzer::kSlots, 360, 640);
  countingPackData = false;
  __glewBufferData = realBufferData;
  EXPECT_EQ(steady, fx::VisionAnalyzer::kSlots) << "20 frames at one size: each slot's storage once";
  EXPECT_EQ(resized, fx::VisionAnalyzer::kSlots) << "a new grid size: each slot's storage once more";
  EXPECT_EQ(again, 0) << "the same size again: no new storage";
}

// Whoever binds a framebuffer binds back what it was handed: after the analysis and
// patch passes the caller's framebuffer and viewport are bound again, every frame, the
// first (which creates the targets) and later ones alike.
TEST_F(AnalysisPass, BindsBackTheFramebufferAndViewportItIsGiven) {
  ASSERT_TRUE(analyzer.init());
  GLuint pic = keep(uploadPicture(filled(320, 180, {200, 120, 40, 255})));
  fx::RenderTarget host;
  ASSERT_TRUE(host.ensure(64, 48, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  fx::FramebufferBinding after;
  after.fbo = host.fbo;
  after.viewport[0] = 3;
  after.viewport[1] = 5;
  after.viewport[2] = 40;
  after.viewport[3] = 30;
  DetectConfig cfg;
  analyzer.replaceAnchors({oneAnchor(100.0f)}, 2);
  for (int f = 0; f < 3; ++f) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 1, 1);
    analyzer.analyze(pic, 320, 180, 640, 360, f / 60.0, 1 / 60.0f, cfg, after);
    GLint draw = -1, read = -1, viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(draw, static_cast<GLint>(host.fbo)) << "frame " << f << ": draw framebuffer";
    EXPECT_EQ(read, static_cast<GLint>(host.fbo)) << "frame " << f << ": read framebuffer";
    EXPECT_EQ(viewport[0], 3) << "frame " << f;
    EXPECT_EQ(viewport[1], 5) << "frame " << f;
    EXPECT_EQ(viewport[2], 40) << "frame " << f;
    EXPECT_EQ(viewport[3], 30) << "frame " << f;
  }
  host.release();
}
