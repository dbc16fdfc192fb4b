// The analysis pass and its readback ring on llvmpipe: cell bytes against a CPU
// reference of the per-cell measure, row order, fence handling (held back through the
// poll hook the way a slow GPU would), grid changes and the GL lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "fx/gl.h"
#include "fx/vision/vision_analyzer.h"
#include "support/gl_test.h"

using fx::DetectConfig;
using fx::DetectMode;
using testsupport::GlTest;

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A picture, row 0 at the top, premultiplied RGBA8.
struct Picture {
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Picture(int width, int height, Rgba fill) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
  Rgba& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  Rgba at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  void fill(int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = c;
  }
};

const Rgba kLeak = {255, 0, 255, 255};  // outside the used part of a texture

// Uploads the picture into the lower-left corner of a texW x texH texture (GL row 0 is
// the bottom of the picture), the rest filled with kLeak. Nearest filtering.
GLuint uploadPicture(const Picture& pic, int texW = 0, int texH = 0, GLuint tex = 0) {
  texW = texW ? texW : pic.w;
  texH = texH ? texH : pic.h;
  std::vector<Rgba> data(static_cast<size_t>(texW) * texH, kLeak);
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) data[static_cast<size_t>(pic.h - 1 - y) * texW + x] = pic.at(x, y);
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

// ---- CPU reference of one cell's bytes --------------------------------------------

void referenceHsv(float r, float g, float b, float& h, float& s, float& v) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  v = mx;
  s = mx > 0 ? d / mx : 0;
  if (d <= 0) {
    h = 0;
    return;
  }
  if (mx == r) h = (g - b) / d;
  else if (mx == g) h = 2 + (b - r) / d;
  else h = 4 + (r - g) / d;
  h /= 6;
  if (h < 0) h += 1;
}

float smoothstepRef(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Expected cells (row 0 at the top) for the picture in a texW x texH texture.
std::vector<uint8_t> referenceCells(const Picture& pic, int texW, int texH, int gridW, int gridH, float maxU,
                                    float maxV, bool colorMode, float hue, float hueRange) {
  std::vector<uint8_t> out(static_cast<size_t>(gridW) * gridH * 4, 0);
  for (int cy = 0; cy < gridH; ++cy) {      // GL row, bottom first
    for (int cx = 0; cx < gridW; ++cx) {
      float L = 0, A = 0, C = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const float u = (cx + (i + 0.5f) / 4) / gridW * maxU, v = (cy + (j + 0.5f) / 4) / gridH * maxV;
          const int tx = std::min(static_cast<int>(std::floor(u * texW)), texW - 1);
          const int ty = std::min(static_cast<int>(std::floor(v * texH)), texH - 1);
          const Rgba p = (tx < pic.w && ty < pic.h) ? pic.at(tx, pic.h - 1 - ty) : kLeak;
          const float a = p.a / 255.0f;
          float r = 0, g = 0, b = 0;
          if (a > 1e-4f) r = p.r / 255.0f / a, g = p.g / 255.0f / a, b = p.b / 255.0f / a;
          L += (0.2126f * r + 0.7152f * g + 0.0722f * b) * a;
          A += a;
          float h, s, val;
          referenceHsv(std::min(r, 1.0f), std::min(g, 1.0f), std::min(b, 1.0f), h, s, val);
          float m;
          if (colorMode) {
            float dh = std::abs(h - hue + 0.5f - std::floor(h - hue + 0.5f) - 0.5f);
            m = (1 - smoothstepRef(0.6f * hueRange, 1.2f * hueRange, dh)) * smoothstepRef(0.18f, 0.4f, s) *
                smoothstepRef(0.12f, 0.3f, val);
          } else {
            m = s * val;
          }
          C += m * a;
        }
      }
      auto byte = [](float x) { return static_cast<uint8_t>(std::lround(std::clamp(x / 16, 0.0f, 1.0f) * 255)); };
      uint8_t* cell = &out[(static_cast<size_t>(gridH - 1 - cy) * gridW + cx) * 4];
      cell[0] = byte(L);
      cell[1] = byte(A);
      cell[3] = byte(C);
    }
  }
  return out;
}

// An analyser whose reads land only `holdFrames` analyze calls after they were queued
// (0: as soon as GL says so; -1: never); `failWaits` makes every poll fail outright.
class HeldAnalyzer : public fx::VisionAnalyzer {
 public:
  int holdFrames = 0;
  bool failWaits = false;
  int calls = 0;
  int polls = 0;

  void frame(GLuint tex, int w, int h, double t, float dt, const DetectConfig& cfg, float maxU = 1, float maxV = 1) {
    ++calls;
    analyze(tex, maxU, maxV, w, h, t, dt, cfg);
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

void expectCellsNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int gridW,
                     const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 8; ++i) {
    const int tolerance = (i % 4 == 3) ? 2 : 1;  // C passes through smoothsteps
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
      ++bad;
      ADD_FAILURE() << what << ": cell " << (i / 4) % gridW << "," << (i / 4) / gridW << " byte " << i % 4 << " is "
                    << int(got[i]) << ", expected " << int(want[i]);
    }
  }
}

class AnalysisPass : public GlTest {
 protected:
  void TearDown() override {
    analyzer.release();
    for (GLuint t : textures) glDeleteTextures(1, &t);
  }
  GLuint keep(GLuint t) {
    textures.push_back(t);
    return t;
  }
  HeldAnalyzer analyzer;
  std::vector<GLuint> textures;
};

}  // namespace

TEST_F(AnalysisPass, CellsCarryLumaAlphaAndColorTopRowFirst) {
  ASSERT_TRUE(analyzer.init());

  // Left half white, right half black; in the top-left a keyed-out patch and a
  // half-transparent white one; saturated patches lower down.
  Picture halves(320, 180, {0, 0, 0, 255});
  halves.fill(0, 0, 160, 180, {255, 255, 255, 255});
  halves.fill(0, 0, 40, 20, {0, 0, 0, 0});
  halves.fill(40, 0, 80, 20, {128, 128, 128, 128});
  halves.fill(200, 120, 240, 160, {255, 0, 0, 255});
  halves.fill(240, 120, 280, 160, {0, 255, 0, 255});
  halves.fill(280, 120, 320, 160, {128, 0, 0, 255});
  halves.fill(200, 160, 240, 180, {255, 14, 0, 255});  // hue 0.009: half inside a range of 0.01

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
    cfg.mode = static_cast<int>(c.mode);
    cfg.hue = c.hue;
    cfg.hueRange = c.hueRange;
    const float maxU = 320.0f / c.texW, maxV = 180.0f / c.texH;
    analyzer.hasData = false;
    for (int i = 0; i < 4 && !analyzer.hasData; ++i)
      analyzer.frame(tex, 640, 360, i / 60.0, 1 / 60.0f, cfg, maxU, maxV);
    ASSERT_TRUE(analyzer.hasData) << c.what;
    ASSERT_EQ(analyzer.gridW, 160);
    ASSERT_EQ(analyzer.gridH, 90);
    const bool colorMode = c.mode == DetectMode::Color;
    expectCellsNear(analyzer.cells,
                    referenceCells(halves, c.texW, c.texH, 160, 90, maxU, maxV, colorMode, c.hue,
                                   std::max(c.hueRange, 0.01f)),
                    160, c.what);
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
  GLuint white = keep(uploadPicture(Picture(320, 180, {255, 255, 255, 255})));
  GLuint black = keep(uploadPicture(Picture(320, 180, {0, 0, 0, 255})));
  DetectConfig cfg;
  analyzer.anchors = {fx::Anchor{}};
  analyzer.anchors[0].id = 1;
  analyzer.nextAnchorId = 2;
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
  Picture a(320, 180, {255, 255, 255, 255}), b(320, 180, {0, 0, 0, 255});
  for (int i = 0; i < 160; i += 16) {  // a lattice, so the picture has corners
    b.fill(i, 0, i + 8, 180, {180, 180, 180, 255});
    b.fill(0, i, 320, i + 4, {90, 90, 90, 255});
  }
  GLuint ta = keep(uploadPicture(a)), tb = keep(uploadPicture(b));
  DetectConfig cfg;
  analyzer.holdFrames = -1;
  analyzer.frame(ta, 640, 360, 0.0, 0.1f, cfg);
  analyzer.frame(tb, 640, 360, 0.1, 0.1f, cfg);
  EXPECT_FALSE(analyzer.hasData);
  EXPECT_EQ(analyzer.pendingReads(), 2);

  analyzer.anchors = {fx::Anchor{}};
  analyzer.anchors[0].id = 1;
  analyzer.anchors[0].x = -1000;  // matches nothing, but ages with every update
  // Unrestricted: an anchor off the mask would give its place to a new point at once.
  cfg.anchorsOnSubject = false;
  analyzer.nextAnchorId = 2;
  analyzer.holdFrames = 1;  // the two older reads land now, the third is held
  analyzer.frame(ta, 640, 360, 0.2, 0.1f, cfg);
  ASSERT_TRUE(analyzer.hasData);
  EXPECT_EQ(analyzer.pendingReads(), 1);
  expectCellsNear(analyzer.cells, referenceCells(b, 320, 180, 160, 90, 1, 1, false, 0, 0.07f), 160, "newest");
  EXPECT_FLOAT_EQ(analyzer.anchors[0].age, 0.1f) << "one update for two readbacks";
  EXPECT_EQ(analyzer.historyCount, 1);

  // Ring overflow: a read still pending when its slot comes round again is dropped.
  analyzer.holdFrames = -1;
  for (int i = 0; i < 6; ++i) analyzer.frame(ta, 640, 360, 0.3 + i * 0.1, 0.1f, cfg);
  EXPECT_EQ(analyzer.pendingReads(), 4);
}

TEST_F(AnalysisPass, GridChangeDropsReadsInFlight) {
  ASSERT_TRUE(analyzer.init());
  GLuint white = keep(uploadPicture(Picture(320, 180, {255, 255, 255, 255})));
  GLuint portraitBlack = keep(uploadPicture(Picture(180, 320, {0, 0, 0, 255})));
  DetectConfig cfg;

  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);  // lands at once: data for 160 x 90
  ASSERT_TRUE(analyzer.hasData);
  analyzer.anchors = {fx::Anchor{}};
  analyzer.anchors[0].id = 1;
  analyzer.nextAnchorId = 2;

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
  GLuint white = keep(uploadPicture(Picture(320, 180, {255, 255, 255, 255})));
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
  GLuint white = keep(uploadPicture(Picture(320, 180, {255, 255, 255, 255})));
  DetectConfig cfg;
  analyzer.frame(white, 640, 360, 0.0, 0.1f, cfg);
  ASSERT_TRUE(analyzer.hasData);
  analyzer.anchors = {fx::Anchor{}};
  analyzer.anchors[0].id = 1;
  analyzer.nextAnchorId = 2;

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

// The modes without "Color" skip the hue: their colour measure must still be rgb2hsv's
// saturation x value to the last bit, so every cell byte equals what the full formula
// gives. Both stages run over noise with every alpha, grey pixels (no chroma), pure
// and two-channel colours (ties between the largest channels) and a linear filter
// that blends them, and the two grids must match byte for byte.
TEST_F(AnalysisPass, ChromaWithoutHueGivesTheHsvFormulasBytes) {
  ASSERT_TRUE(analyzer.init());
  std::string reference = fx::kVisionAnalysisFSBody;
  const size_t from = reference.find("#else"), to = reference.find("#endif");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  reference = "#version 410 core\n" + reference.substr(0, reference.find("#ifdef HUE_MODE")) +
              "vec3 hsv = rgb2hsv(clamp(rgb, 0.0, 1.0));\nm = hsv.y * hsv.z;\n" + reference.substr(to + 6);
  fx::GlProgram full;
  ASSERT_TRUE(full.build(fx::kFullscreenVS, reference.c_str(), "hsv reference"));

  Picture noise(640, 360, {0, 0, 0, 0});
  uint32_t h = 12345u;
  for (Rgba& p : noise.px) {
    h = h * 1664525u + 1013904223u;
    const uint8_t a = static_cast<uint8_t>((h >> 24) % 5 == 0 ? 255 : (h >> 16) & 255);
    const int kind = static_cast<int>((h >> 8) % 4);
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(((h >> (3 * k)) & 255u) * a / 255u);
    if (kind == 0) c[1] = c[2] = c[0];  // grey
    if (kind == 1) c[1] = c[0];         // two equal largest channels, or smallest
    if (kind == 2) c[(h >> 13) % 3] = 0;
    p = {c[0], c[1], c[2], a};
  }
  GLuint tex = keep(uploadPicture(noise));
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);

  GLuint vao = 0;
  fx::ensureVao(vao);
  auto cells = [&](fx::GlProgram& p) {
    fx::RenderTarget t;
    EXPECT_TRUE(t.ensure(160, 90, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
    t.bind();
    glUseProgram(p.id);
    p.setVec2("uRes", 160, 90);
    p.setVec2("uGrid", 160, 90);
    p.setVec2("uMaxUV", 1, 1);
    fx::bindTextureUniform(p, "uIn", 0, tex);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<uint8_t> px(160 * 90 * 4);
    glReadPixels(0, 0, 160, 90, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    t.release();
    return px;
  };
  const std::vector<uint8_t> want = cells(full), got = cells(analyzer.program);
  glBindVertexArray(0);
  fx::releaseVao(vao);
  full.release();
  size_t differ = 0, colored = 0;
  for (size_t i = 3; i < want.size(); i += 4) {
    differ += got[i] != want[i] ? 1 : 0;
    colored += want[i] > 0 ? 1 : 0;
  }
  EXPECT_GT(colored, 10000u);
  EXPECT_EQ(differ, 0u) << "cells whose colour byte differs from saturation x value of rgb2hsv";
  EXPECT_TRUE(got == want) << "luma or alpha bytes differ";
}
