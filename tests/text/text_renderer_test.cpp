// TextRenderer: the style-to-uniform rules on the CPU, and real draws on llvmpipe read
// back and compared with stb_truetype's coverage of the same glyphs.
//
// Sections: uniform rules, drawing, the lean program and tight quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "fx/text/text_renderer.h"
#include "support/gl_test.h"
#include "text/atlas_probe.h"

namespace {

using fx::GlyphQuad;
using fx::GlyphXform;
using fx::TextStyle;

// ---- uniform rules ------------------------------------------------------------------

TEST(TextUniforms, ClampsOfStyleValues) {
  TextStyle s;
  s.outlineWidth = 0.5f;
  s.glowWidth = -0.2f;
  s.weight = -0.1f;
  s.softness = 3.0f;
  s.shadowSoftness = 1.5f;
  fx::TextUniforms u = fx::textUniforms(s, 40, 2.0f);
  EXPECT_FLOAT_EQ(u.outlineW, 0.14375f);
  EXPECT_EQ(u.glowW, 0.0f);
  EXPECT_FLOAT_EQ(u.weight, -0.04f);
  EXPECT_EQ(u.soft, 1.0f);
  EXPECT_EQ(u.shadowSoft, 1.0f);
  EXPECT_EQ(u.opacity, 1.0f);
  s.weight = 0.2f;
  s.outlineWidth = 0.1f;
  u = fx::textUniforms(s, 40, -1.0f);
  EXPECT_FLOAT_EQ(u.weight, 0.06f);
  EXPECT_FLOAT_EQ(u.outlineW, 0.1f);
  EXPECT_EQ(u.opacity, 0.0f);
}

TEST(TextUniforms, ExtrusionSteps) {
  struct Case {
    float ox, oy;
    int asked;
    float alpha;
    int want;
  };
  const Case cases[] = {
      {3, 4, 10, 1, 4},        // ceil(5 / 1.5) = 4
      {3, 4, 1, 1, 2},         // at least 2
      {0.3f, 0.4f, 10, 1, 0},  // length 0.5 is too short
      {0.3f, 0.41f, 10, 1, 2},
      {60, 80, 40, 1, 24},     // at most 24
      {3, 4, 0, 1, 0},
      {3, 4, -5, 1, 0},
      {3, 4, 10, 0.001f, 0},   // invisible
      {-6, 0, 3, 1, 3},
  };
  for (const Case& c : cases) {
    TextStyle s;
    s.extrusion[3] = c.alpha;
    s.extrusionOffset[0] = c.ox;
    s.extrusionOffset[1] = c.oy;
    s.extrusionSteps = c.asked;
    EXPECT_EQ(fx::textUniforms(s, 40, 1).extSteps, c.want) << c.ox << "," << c.oy << " asked " << c.asked;
  }
}

TEST(TextUniforms, ShadowSwitchAndQuadMargin) {
  TextStyle s;
  EXPECT_EQ(fx::textUniforms(s, 40, 1).expand, 1.0f);
  s.shadow[0] = 0.2f;
  s.shadow[3] = 0.5f;
  fx::TextUniforms u = fx::textUniforms(s, 40, 1);  // neither offset nor soft: off
  EXPECT_EQ(u.shadowCol[3], 0.0f);
  EXPECT_EQ(u.shadowCol[0], 0.2f);
  EXPECT_EQ(u.expand, 1.0f);
  s.shadowSoftness = 0.2f;
  u = fx::textUniforms(s, 40, 1);
  EXPECT_EQ(u.shadowCol[3], 0.5f);
  EXPECT_FLOAT_EQ(u.expand, 1.0f + 40 * 0.2f * 0.15f);
  s.shadowOffset[0] = 3;
  s.shadowOffset[1] = 4;
  s.shadowSoftness = 0.5f;
  EXPECT_FLOAT_EQ(fx::textUniforms(s, 40, 1).expand, 9.0f);
  s.shadow[3] = 0.001f;  // too faint: off, margin back to 1
  u = fx::textUniforms(s, 40, 1);
  EXPECT_EQ(u.shadowCol[3], 0.0f);
  EXPECT_EQ(u.expand, 1.0f);

  TextStyle e;
  e.extrusion[3] = 1;
  e.extrusionOffset[0] = 3;
  e.extrusionOffset[1] = 4;
  e.extrusionSteps = 10;
  EXPECT_FLOAT_EQ(fx::textUniforms(e, 40, 1).expand, 6.0f);
  e.shadow[3] = 1;
  e.shadowOffset[1] = 1;
  EXPECT_FLOAT_EQ(fx::textUniforms(e, 40, 1).expand, 6.0f);  // the longer reach wins
  e.shadowSoftness = 1;
  EXPECT_FLOAT_EQ(fx::textUniforms(e, 40, 1).expand, 1.0f + 40 * 0.15f + 1.0f);
  e.extrusionSteps = 0;  // unused extrusion adds nothing
  e.shadowSoftness = 0;
  EXPECT_FLOAT_EQ(fx::textUniforms(e, 40, 1).expand, 2.0f);
}

TEST(TextUniforms, LayerReachesPastTheInk) {
  struct Case {
    const char* what;
    std::function<void(TextStyle&)> change;
    float fill, shadow, ext;
  } cases[] = {
      {"plain", [](TextStyle&) {}, 0.0f, -1.0f, -1.0f},
      {"weight and softness", [](TextStyle& s) { s.weight = 0.05f, s.softness = 0.5f; }, 0.07f, -1.0f, -1.0f},
      {"thin", [](TextStyle& s) { s.weight = -0.04f; }, -0.04f, -1.0f, -1.0f},
      {"visible outline", [](TextStyle& s) { s.outlineWidth = 0.1f, s.outline[3] = 1.0f; }, 0.1f, -1.0f, -1.0f},
      {"glow wider than the outline",
       [](TextStyle& s) { s.outlineWidth = 0.05f, s.outline[3] = 1.0f, s.glowWidth = 0.12f, s.glow[3] = 1.0f; },
       0.12f, -1.0f, -1.0f},
      {"soft shadow past an invisible outline",
       [](TextStyle& s) {
         s.outlineWidth = 0.1f, s.shadow[3] = 1.0f, s.shadowOffset[0] = 2.0f, s.shadowSoftness = 0.5f;
       },
       0.0f, 0.13f, -1.0f},
      {"extrusion", [](TextStyle& s) { s.extrusion[3] = 1.0f, s.extrusionOffset[1] = 6.0f, s.extrusionSteps = 4; },
       0.0f, -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    TextStyle s;
    c.change(s);
    const fx::TextUniforms u = fx::textUniforms(s, 40, 1);
    EXPECT_NEAR(u.fillReach, c.fill, 1e-6f) << c.what;
    EXPECT_NEAR(u.shadowReach, c.shadow, 1e-6f) << c.what;
    EXPECT_NEAR(u.extReach, c.ext, 1e-6f) << c.what;
  }
}

// ---- drawing ------------------------------------------------------------------------

constexpr int kW = 256, kH = 96;

// Where a test draw lands in the kW x kH target.
fx::TextPlacement placed(float emPx, float ox, float oy, const std::vector<GlyphXform>* xf = nullptr,
                         const fx::TextMask* mask = nullptr, float opacity = 1.0f) {
  fx::TextPlacement at;
  at.xforms = xf;
  at.offsetX = ox;
  at.offsetY = oy;
  at.emPx = emPx;
  at.viewW = kW;
  at.viewH = kH;
  at.mask = mask;
  at.opacity = opacity;
  return at;
}
constexpr int kFont = 0;
constexpr float kEm = 48.0f;

class TextDraw : public testsupport::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (!atlas) {
      atlas = std::make_unique<fx::TextAtlas>();
      ASSERT_TRUE(atlas->create(1024));
      ASSERT_TRUE(textsupport::pumpUntilReady(*atlas, kFont, U"HIXOg"));
    }
    ASSERT_TRUE(renderer.init());
    ASSERT_TRUE(target.ensure(kW, kH, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    target.bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    renderer.release();
    target.release();
    EXPECT_TRUE(fx::checkGlError("text draw test"));
  }
  static void TearDownTestSuite() {
    if (atlas) atlas->release();
    atlas.reset();
  }

  std::vector<GlyphQuad> layout(const std::u32string& text, float tracking = 0.02f) {
    std::vector<GlyphQuad> q;
    EXPECT_TRUE(fx::layoutText(*atlas, kFont, text, fx::TextLayoutOptions{kEm, tracking}, q).complete);
    return q;
  }
  void draw(const std::vector<GlyphQuad>& q, const TextStyle& style, const std::vector<GlyphXform>* xf = nullptr,
            const fx::TextMask* mask = nullptr, float ox = 10, float oy = 10) {
    renderer.draw(*atlas, q, style, placed(kEm, ox, oy, xf, mask));
  }
  // RGBA floats of the bound w x h target, row 0 at the top of the picture (y down like layout space).
  std::vector<float> pixels(int w = kW, int h = kH) {
    std::vector<float> gl(size_t(w) * h * 4), out(gl.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, gl.data());
    for (int y = 0; y < h; ++y)
      std::copy_n(&gl[size_t(h - 1 - y) * w * 4], w * 4, &out[size_t(y) * w * 4]);
    return out;
  }
  static float alphaSum(const std::vector<float>& px) {
    double s = 0;
    for (size_t i = 3; i < px.size(); i += 4) s += px[i];
    return float(s);
  }

  static std::unique_ptr<fx::TextAtlas> atlas;
  fx::TextRenderer renderer;
  fx::RenderTarget target;
};
std::unique_ptr<fx::TextAtlas> TextDraw::atlas;

// The atlas's texture grows downward as glyphs fill it. What a glyph draws must not
// depend on how tall the texture was when the glyph was packed or drawn, at the top
// mip level or the deepest ones, glow reaching past the ink included.
TEST_F(TextDraw, AGrownAtlasDrawsLikeOneCreatedAtFullHeight) {
  const std::u32string many = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  fx::TextAtlas grown, full;
  ASSERT_TRUE(grown.create(1024));
  ASSERT_TRUE(full.create(1024, 1024));
  ASSERT_TRUE(textsupport::pumpUntilReady(grown, kFont, many));
  ASSERT_TRUE(textsupport::pumpUntilReady(full, kFont, many));
  ASSERT_GT(grown.height(), fx::TextAtlas::kInitialRows) << "the glyphs fit without growing: the test shows nothing";
  ASSERT_EQ(full.height(), 1024);
  TextStyle style;
  style.glowWidth = 0.15f;
  style.glow[3] = 0.8f;
  struct Case {
    float em;
    std::u32string text;
  };
  for (const Case& c : {Case{9.0f, U"ABz0123456789xy"}, Case{48.0f, U"Az9x"}}) {
    std::vector<float> drawn[2];
    for (int k = 0; k < 2; ++k) {
      fx::TextAtlas& atlas = k == 0 ? grown : full;
      std::vector<GlyphQuad> quads;
      ASSERT_TRUE(fx::layoutText(atlas, kFont, c.text, fx::TextLayoutOptions{c.em, 0.02f}, quads).complete);
      glClear(GL_COLOR_BUFFER_BIT);
      renderer.draw(atlas, quads, style, placed(c.em, 4, 30));
      drawn[k] = pixels();
    }
    EXPECT_GT(alphaSum(drawn[1]), 10.0f) << "em " << c.em << ": nothing drawn";
    EXPECT_TRUE(drawn[0] == drawn[1]) << "em " << c.em << ": the grown atlas draws otherwise";
  }
  grown.release();
  full.release();
}

TEST_F(TextDraw, WordInkMatchesGlyphCoverageInAreaAndPlace) {
  const std::u32string word = U"HIXOg";
  const std::vector<GlyphQuad> quads = layout(word, 0.12f);  // room between the glyphs
  ASSERT_EQ(quads.size(), 5u);
  draw(quads, TextStyle{});
  const std::vector<float> px = pixels();

  // Reference: stb_truetype coverage of each glyph at kEm, placed at its pen point.
  // Each glyph is compared on its own columns (the boxes do not overlap in this word),
  // since the word's centroid would mix small area errors with large distances.
  double totalRef = 0, totalInk = 0;
  int prevRight = -1;
  for (size_t i = 0; i < quads.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "glyph " << i);
    fx::GlyphEntry e;
    atlas->glyph(kFont, word[i], e, false);
    const fx::FontFace* f = atlas->face(e.font);
    const float s = stbtt_ScaleForMappingEmToPixels(&f->face, kEm);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBox(&f->face, e.glyph, s, s, &x0, &y0, &x1, &y1);
    std::vector<uint8_t> cov(size_t(x1 - x0) * (y1 - y0));
    stbtt_MakeGlyphBitmap(&f->face, cov.data(), x1 - x0, y1 - y0, x1 - x0, s, s, e.glyph);
    const double penX = quads[i].rect[0] - kEm * e.planeRect[0] + 10, baseY = quads[i].baseline + 10;
    double refArea = 0, refX = 0, refY = 0;
    for (int y = 0; y < y1 - y0; ++y)
      for (int x = 0; x < x1 - x0; ++x) {
        const double a = cov[size_t(y) * (x1 - x0) + x] / 255.0;
        refArea += a;
        refX += a * (penX + x0 + x + 0.5);
        refY += a * (baseY + y0 + y + 0.5);
      }
    const int left = int(std::floor(penX + x0)) - 1, right = int(std::ceil(penX + x1)) + 1;
    ASSERT_GT(left, prevRight);
    prevRight = right;
    double area = 0, cx = 0, cy = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = left; x <= right; ++x) {
        const float a = px[(size_t(y) * kW + x) * 4 + 3];
        EXPECT_NEAR(px[(size_t(y) * kW + x) * 4], a, 1e-5);  // white, premultiplied
        area += a;
        cx += a * (x + 0.5);
        cy += a * (y + 0.5);
      }
    ASSERT_GT(refArea, 100.0);
    EXPECT_NEAR(area / refArea, 1.0, 0.04);
    EXPECT_NEAR(cx / area, refX / refArea, 0.25);
    EXPECT_NEAR(cy / area, refY / refArea, 0.25);
    totalRef += refArea;
    totalInk += area;
  }
  EXPECT_NEAR(totalInk / totalRef, 1.0, 0.03);
  EXPECT_NEAR(alphaSum(px), totalInk, 1e-3);  // no ink outside the glyphs' columns
}

TEST_F(TextDraw, TransformAlphaAtOneThousandthRemovesTheGlyph) {
  const std::vector<GlyphQuad> quads = layout(U"H");
  std::vector<GlyphXform> xf = {{0, 0, 1, 1, 0, 1, 0}};
  draw(quads, TextStyle{}, &xf);
  const float full = alphaSum(pixels());
  ASSERT_GT(full, 100.0f);
  for (float alpha : {0.001f, 0.0011f}) {
    glClear(GL_COLOR_BUFFER_BIT);
    xf[0].alpha = alpha;
    draw(quads, TextStyle{}, &xf);
    const float sum = alphaSum(pixels());
    if (alpha <= 0.001f)
      EXPECT_EQ(sum, 0.0f);
    else
      EXPECT_NEAR(sum, full * alpha, full * alpha * 0.02f);
  }
  // A shorter transform list leaves the rest untransformed.
  const std::vector<GlyphQuad> two = layout(U"HH");
  glClear(GL_COLOR_BUFFER_BIT);
  draw({two[1]}, TextStyle{});
  const float second = alphaSum(pixels());
  glClear(GL_COLOR_BUFFER_BIT);
  xf[0].alpha = 0.0f;
  draw(two, TextStyle{}, &xf);
  EXPECT_NEAR(alphaSum(pixels()), second, second * 1e-4f);
}

TEST_F(TextDraw, NothingToDrawMakesNoMark) {
  draw({}, TextStyle{});
  fx::TextRenderer idle;  // never initialised
  idle.draw(*atlas, layout(U"H"), TextStyle{}, placed(kEm, 0, 0));
  fx::TextAtlas noTexture;
  renderer.draw(noTexture, layout(U"H"), TextStyle{}, placed(kEm, 0, 0));
  EXPECT_EQ(alphaSum(pixels()), 0.0f);
}

TEST_F(TextDraw, ShadowReachesBeyondTheGlyphCellThroughTheMargin) {
  // A 20 px offset is larger than the image's own margin (about 8 px at 48 px per em),
  // so only a quad that reaches toward the shadow lets it show.
  TextStyle s;
  s.shadow[0] = 1;
  s.shadow[3] = 1;
  s.shadowOffset[0] = 20;
  draw(layout(U"I"), s);
  const std::vector<float> px = pixels();
  int fillMin = kW, fillMax = -1, shadowMin = kW, shadowMax = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* p = &px[(size_t(y) * kW + x) * 4];
      if (p[1] > 0.9f) fillMin = std::min(fillMin, x), fillMax = std::max(fillMax, x);
      if (p[0] > 0.9f && p[1] < 0.05f) shadowMin = std::min(shadowMin, x), shadowMax = std::max(shadowMax, x);
    }
  ASSERT_GE(fillMax, 0);
  ASSERT_GE(shadowMax, 0);
  EXPECT_GT(shadowMin, fillMax - 1);  // behind the fill, so only its right part shows
  EXPECT_NEAR(shadowMax, fillMax + 20, 1.5);
}

TEST_F(TextDraw, ExtrusionTrailsAlongItsOffsetAndDarkensWithDepth) {
  TextStyle s;
  s.extrusion[1] = 1;  // green
  s.extrusion[3] = 1;
  s.extrusionOffset[0] = 12;
  s.extrusionOffset[1] = 9;  // 15 px: ceil(15 / 1.5) = 10 steps, 8 asked
  s.extrusionSteps = 8;
  const std::vector<GlyphQuad> quads = layout(U"I");
  draw(quads, s);
  const std::vector<float> px = pixels();
  int fillMaxX = -1, fillMaxY = -1, extMaxX = -1, extMaxY = -1, extMinX = kW;
  float deepest = 1, nearest = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* p = &px[(size_t(y) * kW + x) * 4];
      if (p[0] > 0.9f) fillMaxX = std::max(fillMaxX, x), fillMaxY = std::max(fillMaxY, y);
      if (p[3] > 0.99f && p[0] < 0.01f && p[1] > 0.01f) {
        extMaxX = std::max(extMaxX, x), extMaxY = std::max(extMaxY, y), extMinX = std::min(extMinX, x);
        deepest = std::min(deepest, p[1]);
        nearest = std::max(nearest, p[1]);
      }
    }
  ASSERT_GE(extMaxX, 0);
  EXPECT_NEAR(extMaxX, fillMaxX + 12, 1.5);
  EXPECT_NEAR(extMaxY, fillMaxY + 9, 1.5);
  EXPECT_GE(extMinX, int(quads[0].rect[0]) + 10);  // nothing up-left of the glyph
  EXPECT_NEAR(deepest, 0.65f, 0.02f);             // the far end: 1 - 0.35
  EXPECT_GT(nearest, deepest + 0.2f);
}

TEST_F(TextDraw, AbsoluteGradientSwitchesWithinOnePixel) {
  TextStyle s;
  s.fill[1] = s.fill[2] = 0;   // red at the top
  s.fill2[0] = s.fill2[1] = 0; // blue at the bottom
  s.gradient[0] = s.gradient[1] = 45;
  draw(layout(U"I"), s);
  const std::vector<float> px = pixels();
  int reds = 0, blues = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* p = &px[(size_t(y) * kW + x) * 4];
      if (p[3] < 0.999f) continue;  // fully covered pixels only
      if (y + 0.5f < 45) {
        EXPECT_NEAR(p[0], 1, 1e-4) << x << "," << y;
        ++reds;
      } else if (y + 0.5f > 46) {
        EXPECT_NEAR(p[2], 1, 1e-4) << x << "," << y;
        ++blues;
      }
    }
  EXPECT_GT(reds, 20);
  EXPECT_GT(blues, 20);
}

TEST_F(TextDraw, HalfPlaneMaskAndItsInverse) {
  const std::vector<GlyphQuad> quads = layout(U"HHHH");
  const float cx = 0.5f * (quads.front().rect[0] + quads.back().rect[2]) + 10;
  fx::TextMask m;
  m.mode = 2;
  m.a[0] = cx;
  m.a[3] = 0.5f;
  m.b[0] = 1;  // kept where x - cx < 0
  for (bool inv : {false, true}) {
    glClear(GL_COLOR_BUFFER_BIT);
    m.invert = inv;
    draw(quads, TextStyle{}, nullptr, &m);
    const std::vector<float> px = pixels();
    double left = 0, right = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float a = px[(size_t(y) * kW + x) * 4 + 3];
        if (x + 0.5f < cx - 0.5f) left += a;
        if (x + 0.5f > cx + 0.5f) right += a;
      }
    EXPECT_GT(inv ? right : left, 50.0);
    EXPECT_EQ(inv ? left : right, 0.0);
  }
}

TEST_F(TextDraw, LeavesBlendingAndBindingsClean) {
  draw(layout(U"H"), TextStyle{});
  GLint vao = -1, tex = -1, active = -1;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(vao, 0);
  EXPECT_EQ(tex, 0);
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The same draw twice gives the same picture.
  const std::vector<float> first = pixels();
  glClear(GL_COLOR_BUFFER_BIT);
  draw(layout(U"H"), TextStyle{});
  EXPECT_EQ(pixels(), first);
}

// ---- the lean program and tight quads -----------------------------------------------

// Plain styles (one fill colour, at most a drop shadow) go to the lean program, which
// must draw exactly what the full program draws: each style is drawn both ways into the
// float target, the full program forced by a stripes mask that masks nothing (filled
// fraction 1), and the two pictures must agree bit for bit.
TEST_F(TextDraw, LeanProgramDrawsTheFullProgramsPixels) {
  auto plain = [] { return TextStyle{}; };
  struct Case {
    const char* what;
    std::function<TextStyle()> style;
    float em;
    bool transformed;
    float opacity;
  } cases[] = {
      {"white fill", plain, kEm, false, 1.0f},
      {"code labels: translucent fill, hard one-pixel shadow",
       [] {
         TextStyle s;
         for (float* c : {s.fill, s.fill2}) c[0] = 0.95f, c[1] = 0.9f, c[2] = 0.8f, c[3] = 0.9f;
         s.tintColor[0] = 0.2f;  // no glyph is tinted, so the tint colour is irrelevant
         s.shadow[3] = 0.6f;
         s.shadowOffset[0] = s.shadowOffset[1] = 0.6667f;
         return s;
       },
       9.375f, false, 1.0f},
      {"tags: soft shadow",
       [] {
         TextStyle s;
         s.shadow[3] = 0.55f;
         s.shadowOffset[0] = s.shadowOffset[1] = 1.0f;
         s.shadowSoftness = 0.5f;
         return s;
       },
       17.3f, false, 0.8f},
      {"weight, softness, shadow up and left",
       [] {
         TextStyle s;
         s.weight = 0.05f;
         s.softness = 0.6f;
         s.shadow[2] = 1.0f;
         s.shadow[3] = 0.7f;
         s.shadowOffset[0] = -3.0f;
         s.shadowOffset[1] = 2.0f;
         s.shadowSoftness = 0.3f;
         return s;
       },
       kEm, false, 1.0f},
      {"an invisible outline still moves the shadow's edge",
       [] {
         TextStyle s;
         s.outlineWidth = 0.1f;
         s.shadow[3] = 1.0f;
         s.shadowOffset[0] = 4.0f;
         return s;
       },
       kEm, false, 1.0f},
      {"rotated, scaled, fading glyphs with a shadow",
       [] {
         TextStyle s;
         s.shadow[3] = 0.9f;
         s.shadowOffset[0] = 4.0f;
         s.shadowOffset[1] = 3.0f;
         s.shadowSoftness = 0.2f;
         return s;
       },
       kEm, true, 1.0f},
      {"tiny glyphs",
       [] {
         TextStyle s;
         s.shadow[3] = 1.0f;
         s.shadowOffset[0] = 1.0f;
         return s;
       },
       3.0f, false, 1.0f},
      {"a gradient between equal colours",
       [] {
         TextStyle s;
         s.gradient[0] = 30.0f;
         s.gradient[1] = 60.0f;
         s.gradientMode = fx::GradientMode::PerGlyph;
         return s;
       },
       kEm, false, 1.0f},
  };
  fx::TextMask noMask;
  noMask.mode = 3;  // stripes filled to the whole period: m = 1 everywhere
  noMask.a[2] = 8.0f;
  noMask.b[0] = 1.0f;
  noMask.b[2] = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GlyphQuad> quads;
    fx::layoutText(*atlas, kFont, U"HIXOg", fx::TextLayoutOptions{c.em, 0.05f}, quads);  // size, tracking
    ASSERT_FALSE(quads.empty());
    std::vector<GlyphXform> xf;
    for (size_t i = 0; i < quads.size(); ++i)
      xf.push_back({2.0f * i, -1.5f, 1.3f - 0.1f * i, 0.8f, 0.4f - 0.2f * i, 1.0f - 0.15f * i, 0.0f});
    std::vector<float> lean, full;
    const fx::TextMask* masks[2] = {nullptr, &noMask};
    for (const fx::TextMask* mask : masks) {
      glClear(GL_COLOR_BUFFER_BIT);
      renderer.draw(*atlas, quads, c.style(), placed(c.em, 20, 30, c.transformed ? &xf : nullptr, mask, c.opacity));
      EXPECT_EQ(renderer.lastDrawLean(), mask == nullptr);
      (mask ? full : lean) = pixels();
    }
    EXPECT_GT(alphaSum(lean), 1.0f);
    size_t differ = 0;
    for (size_t i = 0; i < lean.size(); ++i) differ += lean[i] != full[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "float channels differ between the lean and the full program";
  }
}

// Glyph quads cover only what their layers can colour. Against quads of the whole cell
// grown by the full margin on every side (the renderer's reference placement), every
// glyph of every style, size and transform, drawn on its own, must colour the same
// pixels: a pixel the whole cell colours visibly (above one 8-bit level) that the tight
// quad does not reach is a quad edge short of a layer's reach. Where both quads reach a
// pixel, the two quads' attribute planes round differently, and the filtered 8-bit
// distance can land on the neighbouring step: worth about 0.05 of coverage at 45 px
// per em on a glyph edge. At the very end of a ramp the step down leaves nothing, so
// the tight quad's fragment drops a pixel the whole cell colours faintly (one step of
// a shadow's ramp: 1.7 levels fully soft at 40 px per em, 4.7 hard on a squashed
// glyph); and a pixel centre that a stretched, turned glyph puts right on its cell's
// edge reads "inside" in one placement and "outside" in the other. Whether the tight
// quad reaches a pixel is therefore asked of GL itself: the tight draw again, scissored
// to that pixel, counting fragment shader invocations. Differences where both quads
// reach a pixel are printed, not asserted.
TEST_F(TextDraw, TightQuadsKeepEveryPixelOfWholeCellQuads) {
  const std::u32string text = U"0A.F9g|-jW";
  ASSERT_TRUE(textsupport::pumpUntilReady(*atlas, kFont, text));
  ASSERT_TRUE(GLEW_ARB_pipeline_statistics_query) << "needed to tell a short quad from a dropped fragment";
  // Room for the largest draw (64 px per em, stretched, with the widest margins colours
  // up to about 61 px from its cell's centre), each glyph centred in it by whole pixels.
  constexpr int kFrameW = 160, kFrameH = 144;
  fx::RenderTarget frame;
  ASSERT_TRUE(frame.ensure(kFrameW, kFrameH, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
  frame.bind();
  GLuint invocations = 0;
  glGenQueries(1, &invocations);
  auto reaches = [&](const GlyphQuad& q, const TextStyle& s, const fx::TextPlacement& at, int x, int y) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, kFrameH - 1 - y, 1, 1);
    glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, invocations);
    renderer.draw(*atlas, {q}, s, at);
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    glDisable(GL_SCISSOR_TEST);
    GLuint64 n = 0;
    glGetQueryObjectui64v(invocations, GL_QUERY_RESULT, &n);
    return n > 0;
  };
  auto shadowed = [](float ox, float oy, float soft) {
    TextStyle s;
    s.shadow[0] = 1.0f;  // red shadow under a white fill
    s.shadow[3] = 0.8f;
    s.shadowOffset[0] = ox;
    s.shadowOffset[1] = oy;
    s.shadowSoftness = soft;
    return s;
  };
  struct Case {
    const char* what;
    std::function<TextStyle()> style;
  } styles[] = {
      {"plain fill", [] { return TextStyle{}; }},
      {"one-pixel shadow down and right", [&] { return shadowed(0.6667f, 0.6667f, 0.0f); }},
      {"soft shadow", [&] { return shadowed(1.0f, 1.0f, 0.5f); }},
      {"shadow up and left, fully soft", [&] { return shadowed(-3.0f, -2.0f, 1.0f); }},
      {"shadow far to the right", [&] { return shadowed(20.0f, 0.0f, 0.0f); }},
      {"heavy soft fill, shadow down",
       [&] {
         TextStyle s = shadowed(0.0f, 4.0f, 0.3f);
         s.weight = 0.06f;
         s.softness = 1.0f;
         return s;
       }},
      {"thin fill, invisible outline widening the shadow",
       [&] {
         TextStyle s = shadowed(2.0f, -1.0f, 0.0f);
         s.weight = -0.04f;
         s.outlineWidth = 0.14375f;
         return s;
       }},
      {"outline and glow",
       [] {
         TextStyle s;
         s.outline[2] = s.outline[3] = 1.0f;
         s.outlineWidth = 0.08f;
         s.glow[1] = s.glow[3] = 1.0f;
         s.glowWidth = 0.14375f;
         s.weight = 0.06f;
         return s;
       }},
      // Its coverage reaches past the 10 texels where the stored distances stop falling,
      // so the whole cell's margin reads "inside the outline" and is coloured faintly.
      {"outline reaching past the stored distances",
       [] {
         TextStyle s;
         s.outline[0] = s.outline[3] = 1.0f;
         s.outlineWidth = 0.0925f;
         s.weight = 0.06f;
         return s;
       }},
      {"extrusion up and left",
       [] {
         TextStyle s;
         s.extrusion[1] = s.extrusion[3] = 1.0f;
         s.extrusionOffset[0] = -7.0f;
         s.extrusionOffset[1] = -5.0f;
         s.extrusionSteps = 6;
         return s;
       }},
  };
  const float sizes[] = {3.0f, 6.0f, 9.375f, 12.5f, 17.3f, 40.0f, 64.0f};
  const GlyphXform identity{0, 0, 1, 1, 0, 1, 0};
  const GlyphXform xforms[] = {{0.3f, -1.0f, 1.4f, 0.9f, 0.7f, 1, 0},   // rotated, stretched
                               {0.0f, 0.5f, -1.2f, 0.9f, -2.0f, 1, 0},  // mirrored
                               {-0.2f, 0.0f, 1.1f, 0.3f, 0.35f, 1, 0}};  // squashed
  float largest = 0.0f, largestBlank = 0.0f;
  int draws = 0, inked = 0, blankInReach = 0;
  bool queryChecked = false;
  for (const Case& c : styles)
    for (float em : sizes) {
      std::vector<GlyphQuad> quads;
      fx::layoutText(*atlas, kFont, text, fx::TextLayoutOptions{em, 0.3f}, quads);
      ASSERT_EQ(quads.size(), text.size());
      for (size_t g = 0; g < quads.size(); ++g)
        for (int t = -1; t < 3; ++t) {
          SCOPED_TRACE(testing::Message() << c.what << ", glyph " << g << " at " << em << " px per em, transform "
                                          << t);
          const std::vector<GlyphXform> xf = {t < 0 ? identity : xforms[t]};
          // Off the pixel grid: where a layer reaches past the cell's margin (the widest
          // glow), a pixel centre right on a cell edge reads "inside" or "outside" by
          // rounding alone, in either placement. Whole-pixel moves keep that phase.
          const GlyphQuad& q = quads[g];
          fx::TextPlacement at =
              placed(em, 0.37f + std::floor(0.5f * (kFrameW - q.rect[0] - q.rect[2])),
                     0.2f + std::floor(0.5f * (kFrameH - q.rect[1] - q.rect[3])), &xf);
          at.viewW = kFrameW;
          at.viewH = kFrameH;
          std::vector<float> tight, whole;
          for (bool wide : {false, true}) {
            glClear(GL_COLOR_BUFFER_BIT);
            renderer.setWholeCellQuads(wide);
            renderer.draw(*atlas, {q}, c.style(), at);
            (wide ? whole : tight) = pixels(kFrameW, kFrameH);
          }
          renderer.setWholeCellQuads(false);
          if (alphaSum(whole) > 0.0f) ++inked;
          ++draws;
          if (!queryChecked) {
            // The question must tell the two apart, or every cut would pass as reached: a
            // pixel the tight quad colours is reached, the frame's corner is not.
            for (size_t i = 3; i < tight.size() && !queryChecked; i += 4)
              if (tight[i] > 0.0f) {
                queryChecked = true;
                const int x = static_cast<int>(i / 4 % kFrameW), y = static_cast<int>(i / 4 / kFrameW);
                EXPECT_TRUE(reaches(q, c.style(), at, x, y)) << "no invocation counted at coloured pixel " << x << ","
                                                             << y;
                EXPECT_FALSE(reaches(q, c.style(), at, 0, 0)) << "invocations counted outside the scissor";
              }
          }
          bool onBorder = false, cut = false;
          for (size_t i = 0; i < tight.size(); i += 4) {
            const int x = static_cast<int>(i / 4 % kFrameW), y = static_cast<int>(i / 4 / kFrameW);
            const bool border = x == 0 || y == 0 || x == kFrameW - 1 || y == kFrameH - 1;
            if (border && whole[i + 3] > 0.0f) onBorder = true;
            if (tight[i + 3] > 0.0f) {
              for (size_t k = i; k < i + 4; ++k) largest = std::max(largest, std::abs(tight[k] - whole[k]));
            } else if (whole[i + 3] > 1.0f / 255.0f && reaches(q, c.style(), at, x, y)) {
              ++blankInReach;
              largestBlank = std::max(largestBlank, whole[i + 3]);
            } else if (whole[i + 3] > 1.0f / 255.0f && !cut) {
              cut = true;  // one message a draw
              ADD_FAILURE() << "pixel " << x << "," << y << " cut: the whole cell colours it (alpha " << whole[i + 3]
                            << ", red " << whole[i] << "), the tight quad does not reach it";
            }
          }
          EXPECT_FALSE(onBorder) << "the draw runs off the " << kFrameW << " x " << kFrameH
                                 << " frame: part of it goes uncompared";
        }
    }
  glDeleteQueries(1, &invocations);
  frame.release();
  target.bind();
  EXPECT_GT(inked, draws * 9 / 10) << "most draws must colour something to compare";
  std::printf("largest channel difference where both quads colour a pixel: %.5f (%.2f levels)\n", largest,
              largest * 255.0f);
  std::printf("pixels the tight quad reaches and leaves blank where the whole cell colours them: %d, up to "
              "alpha %.5f (%.2f levels)\n", blankInReach, largestBlank, largestBlank * 255.0f);
}

// Everything beyond one fill colour and a shadow takes the full program.
TEST_F(TextDraw, RicherStylesTakeTheFullProgram) {
  const std::vector<GlyphQuad> quads = layout(U"H");
  struct Case {
    const char* what;
    std::function<void(TextStyle&)> change;
    bool tinted, masked;
  } cases[] = {
      {"outline", [](TextStyle& s) { s.outlineWidth = 0.05f, s.outline[3] = 1.0f; }, false, false},
      {"glow", [](TextStyle& s) { s.glowWidth = 0.1f, s.glow[3] = 1.0f; }, false, false},
      {"extrusion",
       [](TextStyle& s) { s.extrusion[3] = 1.0f, s.extrusionOffset[0] = 6.0f, s.extrusionSteps = 4; }, false, false},
      {"two fill colours", [](TextStyle& s) { s.fill2[1] = 0.0f; }, false, false},
      {"a tinted glyph", [](TextStyle&) {}, true, false},
      {"a mask", [](TextStyle&) {}, false, true},
  };
  fx::TextMask disc;
  disc.mode = 1;
  disc.a[0] = 40, disc.a[1] = 40, disc.a[2] = 30, disc.a[3] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextStyle s;
    c.change(s);
    std::vector<GlyphXform> xf(quads.size(), GlyphXform{0, 0, 1, 1, 0, 1, c.tinted ? 0.5f : 0.0f});
    renderer.draw(*atlas, quads, s, placed(kEm, 10, 10, &xf, c.masked ? &disc : nullptr));
    EXPECT_FALSE(renderer.lastDrawLean());
  }
}

}  // namespace
