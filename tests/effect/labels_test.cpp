// Code labels and tags: their texts, sizes and places, the typing-on, and what reaches
// the picture. Glyph uploads are waited for (offline rendering), so frames repeat.
#include <cmath>

#include "effect/glyphbox.h"
#include "fx/hash.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

using namespace glyphbox;

namespace {

std::string ascii(const std::u32string& s) { return std::string(s.begin(), s.end()); }

TEST(CodeLabels, TextPerVariant) {
  Element e;
  e.seed = 0x00C3A5B7u;
  std::u32string out;
  e.variant = 0;  // seed & 0xFF, (h & 0x3F) + ((seed >> 8) & 0xFF)
  formatCodeLabel(e, 0x12345678u, out);
  EXPECT_EQ(ascii(out), "B7.00DD");  // 0x38 + 0xA5
  e.variant = 1;  // (seed >> 4) & 0x1F, h & 0xFFFF
  formatCodeLabel(e, 0x12345678u, out);
  EXPECT_EQ(ascii(out), "001B.5678");
  e.variant = 5;  // seed mod 90 + 10, h mod 10000
  formatCodeLabel(e, 0x12345678u, out);
  EXPECT_EQ(ascii(out), std::to_string(0x00C3A5B7u % 90 + 10) + ".9896");  // 0x12345678 = 305419896
  e.seed = 0xFFFFFFFFu;
  e.variant = -4;
  formatCodeLabel(e, 0xFFFFFFFFu, out);
  EXPECT_LE(out.size(), kCodeLabelMaxChars);
  // No seed, hash or variant makes a label longer than the frame's arrays allow for.
  for (int variant : {0, 1, 2, -1})
    for (uint32_t v : {0u, 0x0000FFFFu, 0x00FFFF00u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      e.variant = variant;
      e.seed = v;
      formatCodeLabel(e, ~v, out);
      EXPECT_LE(out.size(), kCodeLabelMaxChars) << ascii(out);
      formatCodeLabel(e, v, out);
      EXPECT_LE(out.size(), kCodeLabelMaxChars) << ascii(out);
    }
  EXPECT_EQ(ascii(out), std::to_string(0xFFFFFFFFu % 90 + 10) + "." + std::to_string(0xFFFFFFFFu % 10000));

  // Small values keep their leading zeros, so a label keeps its width as it changes.
  struct Case {
    uint32_t seed;
    int variant;
    uint32_t h;
    const char* text;
  } cases[] = {
      {0x00000A05u, 0, 0x00000040u, "05.000A"},    // 0x05; 0x00 + 0x0A
      {0x00000000u, 0, 0x00000000u, "00.0000"},
      {0x00000300u, 0, 0x00000001u, "00.0004"},    // 0x01 + 0x03
      {0x0000FFFFu, 0, 0xFFFFFFFFu, "FF.013E"},    // 0x3F + 0xFF, more than two digits
      {0x00000000u, 1, 0xABCD0000u, "0000.0000"},
      {0x00000010u, 1, 0x0000000Fu, "0001.000F"},  // (0x10 >> 4) & 0x1F
      {0x000001F0u, 1, 0x00000ABCu, "001F.0ABC"},
      {0x00000000u, 2, 10007u, "10.0007"},         // 10007 mod 10000 = 7
      {0x00000000u, 2, 20999u, "10.0999"},
      {0x0000005Au, 2, 30050u, "10.0050"},         // 90 mod 90 = 0
      {0x00000059u, 2, 10000u, "99.0000"},         // 89 mod 90 + 10
      {0x00000003u, 7, 1234u, "13.1234"},
      {0x00000004u, -1, 5u, "14.0005"},
  };
  for (const Case& c : cases) {
    Element e;
    e.seed = c.seed;
    e.variant = c.variant;
    formatCodeLabel(e, c.h, out);
    EXPECT_EQ(ascii(out), c.text) << "seed " << c.seed << " variant " << c.variant << " h " << c.h;
  }
}

// Where the last tag of a frame went: its quads' offset from the same word laid out at
// the origin, and the word's size. "Tag Font" stays at its default, the first choice.
void lastTagPlacement(testsupport::GlyphboxProbe& p, const std::u32string& word, float size, float& x, float& y,
                      float& w, float& h) {
  fx::TextExtent extent;
  fx::TextLayoutOptions tagLayout;  // as drawTags lays a tag out
  tagLayout.size = size;
  tagLayout.tracking = 0.01f;
  const std::vector<fx::GlyphQuad> atOrigin = fx::layoutText(p.atlas(), p.faces().tags[0], word, tagLayout, &extent);
  w = extent.width;
  h = extent.height;
  x = p.scratch().tagQuads.back().rect[0] - atOrigin.back().rect[0];
  y = p.scratch().tagQuads.back().rect[1] - atOrigin.back().rect[1];
}

// Anchor 1 at (x, y): every element of these tests sticks to it.
fx::Anchor anchorAt(float x, float y) {
  fx::Anchor a;
  a.id = 1;
  a.x = x;
  a.y = y;
  return a;
}

Element codeElement(uint32_t seed, int variant) {
  Element e;
  e.kind = ElementKind::Code;
  e.anchorId = 1;
  e.age = 1.0f;
  e.life = 5.0f;
  e.seed = seed;
  e.variant = variant;
  return e;
}

Element tagElement(float age, float offsetX = 0.0f) {
  Element e;
  e.kind = ElementKind::Tag;
  e.anchorId = 1;
  e.age = age;
  e.life = 5.0f;
  e.seed = 7;
  e.offsetX = offsetX;
  return e;
}

// Code labels and tags alone over black, no flicker.
class LabelTest : public testsupport::EffectTest {
 protected:
  void TearDown() override {
    probe.stop();
    EffectTest::TearDown();
  }
  void start(int w, int h) {
    ASSERT_TRUE(probe.start(w, h));
    probe.passes = testsupport::kCodesPass | testsupport::kTagsPass;
    probe.set("Flicker", 0.0f);
    W = w;
    H = h;
  }
  // Two frames: the first asks for the glyphs, the second draws them.
  std::vector<uint8_t> frames() {
    EXPECT_TRUE(probe.frame());
    EXPECT_TRUE(probe.frame());
    return probe.pixels();
  }
  int inkInside(const std::vector<uint8_t>& px, float x0, float y0, float x1, float y1) const {
    int n = 0;
    for (int y = std::max(0, static_cast<int>(y0)); y < std::min(H, static_cast<int>(std::ceil(y1))); ++y)
      for (int x = std::max(0, static_cast<int>(x0)); x < std::min(W, static_cast<int>(std::ceil(x1))); ++x)
        n += px[(static_cast<size_t>(y) * W + x) * 4 + 1] > 128;
    return n;
  }
  testsupport::GlyphboxProbe probe;
  int W = 0, H = 0;
};

TEST_F(LabelTest, TagsAreDrawnWhereTheirQuadsAreAndTypeOn) {
  start(640, 360);
  probe.stagedAnchors = {anchorAt(300, 180)};
  probe.stagedElements = {tagElement(1.0f)};
  auto px = frames();
  ASSERT_FALSE(probe.scratch().tagQuads.empty());
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const fx::GlyphQuad& q : probe.scratch().tagQuads) {
    x0 = std::min(x0, q.rect[0]);
    y0 = std::min(y0, q.rect[1]);
    x1 = std::max(x1, q.rect[2]);
    y1 = std::max(y1, q.rect[3]);
  }
  EXPECT_GT(inkInside(px, x0, y0, x1, y1), 40) << "no ink where the tag is laid out";
  EXPECT_EQ(inkInside(px, 0, 0, static_cast<float>(W), static_cast<float>(H)), inkInside(px, x0 - 4, y0 - 4, x1 + 4, y1 + 4))
      << "ink away from the tag";
  // The first word is KOVAL: five quads, all fully shown at age 1.
  EXPECT_EQ(probe.scratch().tagQuads.size(), 5u);
  for (const fx::GlyphXform& x : probe.scratch().tagXforms) EXPECT_FLOAT_EQ(x.alpha, 1.0f);

  // Age 0.05: reveal = 4 x 0.05 x 5 = 1: the first character shown, the rest hidden.
  probe.stagedElements = {tagElement(0.05f)};
  frames();
  ASSERT_EQ(probe.scratch().tagXforms.size(), 5u);
  const float env = envelope(probe.stagedElements[0], 0.0f, 0.0);
  EXPECT_NEAR(probe.scratch().tagXforms[0].alpha, env, 1e-6f);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(probe.scratch().tagXforms[i].alpha, 0.0f);
}

TEST_F(LabelTest, TagsStayInsideTheFrame) {
  start(320, 180);
  probe.stagedAnchors = {anchorAt(315, 2)};
  probe.stagedElements = {tagElement(1.0f)};
  frames();
  ASSERT_FALSE(probe.scratch().tagQuads.empty());
  const float m = 4.0f * 0.5f;
  // Tag size at 180 lines: "Tag Size" 1 x 26 x max(0.5, 0.6), times a share its seed picks.
  const float size = (0.75f + 0.5f * fx::unit24(fx::lowbias32(7))) * 26.0f * 0.6f;
  // The anchor sits in the top right corner: the word's box is pushed left and down
  // until it keeps the margin on both sides.
  float x = 0, y = 0, w = 0, h = 0;
  lastTagPlacement(probe, probe.tagWords()[0], size, x, y, w, h);
  EXPECT_FLOAT_EQ(x, 320.0f - w - m);
  EXPECT_FLOAT_EQ(y, m);
  // A word wider than the frame starts at width - w - m, left of the frame.
  probe.setText("Tag Text", std::string(60, 'W').c_str());
  probe.stagedElements = {tagElement(1.0f)};
  frames();
  ASSERT_FALSE(probe.scratch().tagQuads.empty());
  lastTagPlacement(probe, probe.tagWords()[0], size, x, y, w, h);
  EXPECT_GT(w, 320.0f);
  EXPECT_FLOAT_EQ(x, 320.0f - w - m);
  EXPECT_LT(x, 0.0f);
  // An anchor in the bottom left corner: pushed right and up.
  probe.setText("Tag Text", "KOVAL");
  probe.stagedAnchors = {anchorAt(1, 179)};
  probe.stagedElements = {tagElement(1.0f)};
  frames();
  ASSERT_FALSE(probe.scratch().tagQuads.empty());
  lastTagPlacement(probe, probe.tagWords()[0], size, x, y, w, h);
  EXPECT_FLOAT_EQ(x, m);
  EXPECT_FLOAT_EQ(y, 180.0f - h - m);
}

TEST_F(LabelTest, NoWordsNoTagsAndOpacityZeroHidesText) {
  start(320, 180);
  probe.stagedAnchors = {anchorAt(100, 90)};
  probe.stagedElements = {tagElement(1.0f), codeElement(12345, 0)};
  auto px = frames();
  EXPECT_FALSE(probe.scratch().tagQuads.empty());
  EXPECT_FALSE(probe.scratch().codeQuads.empty());
  EXPECT_GT(inkInside(px, 0, 0, 320, 180), 30);
  probe.set("Opacity", 0.0f);
  px = frames();
  EXPECT_EQ(inkInside(px, 0, 0, 320, 180), 0);
  probe.set("Opacity", 1.0f);
  probe.setText("Tag Text", " , ,");
  EXPECT_TRUE(probe.tagWords().empty());
  frames();
  EXPECT_TRUE(probe.scratch().tagQuads.empty());
  EXPECT_FALSE(probe.scratch().codeQuads.empty());
}

TEST_F(LabelTest, CodeLabelSizeFollowsTheOutputHeight) {
  struct Case {
    int height;
    float px;
  } cases[] = {{1080, 12.5f}, {720, 9.375f}};
  for (const Case& c : cases) {
    testsupport::GlyphboxProbe p;
    ASSERT_TRUE(p.start(64, c.height));
    p.passes = testsupport::kCodesPass;
    p.set("Flicker", 0.0f);
    p.stagedAnchors = {anchorAt(5, 100)};
    p.stagedElements = {codeElement(3, 2)};
    ASSERT_TRUE(p.frame());
    ASSERT_TRUE(p.frame());
    ASSERT_FALSE(p.scratch().codeQuads.empty());
    // A digit's quad height in em is fixed; compare two sizes through the baseline offset:
    // the first line's baseline sits at size x ascent below the label's top.
    const fx::FontFace* face = p.atlas().face(p.faces().code);
    ASSERT_NE(face, nullptr);
    EXPECT_NEAR(p.scratch().codeQuads[0].baseline - 100.0f, c.px * face->ascent, 1e-3f) << c.height;
    p.stop();
  }
}

// Through plugMain: with a moving subject and default parameters the picture carries
// text, and "Tag Text" changes what is drawn.
class TextEndToEnd : public testsupport::InProcessPluginTest {
 protected:
  void TearDown() override {
    input.release();
    InProcessPluginTest::TearDown();
  }
  std::vector<uint8_t> render(FFInstanceID inst, int frames) {
    for (int i = 0; i < frames; ++i) {
      auto f = testsupport::movingSubjectFrame(480, 270, i, 120);
      input.upload(f.pixels.data(), 480, 270);
      EXPECT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      advanceClock(1.0 / 30.0);
    }
    return output.read();
  }
  void set(FFInstanceID inst, const char* name, float value) {
    const int index = host->findParameter(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_TRUE(host->setFloat(inst, static_cast<uint32_t>(index), value)) << name;
  }
  hostkit::InputTexture input;
};

TEST_F(TextEndToEnd, TagTextChangesWhatIsDrawn) {
  FFInstanceID a = instantiate(480, 270);
  ASSERT_NE(a, nullptr);
  set(a, "Detect", 2.0f);  // "Bright": the subject is the bright square
  set(a, "Style", 3.0f);   // "Tags"
  auto withDefault = render(a, 45);
  ASSERT_TRUE(host->deinstantiate(a));
  instances.clear();

  setClock(0.0);
  FFInstanceID b = instantiate(480, 270);
  ASSERT_NE(b, nullptr);
  set(b, "Detect", 2.0f);
  set(b, "Style", 3.0f);
  ASSERT_TRUE(host->setText(b, static_cast<uint32_t>(host->findParameter("Tag Text")), "QQQQQQ, WWWWWW"));
  auto withOther = render(b, 45);
  EXPECT_NE(withDefault, withOther);
  EXPECT_TRUE(hostkit::loggedLines().empty());
}

}  // namespace

namespace {

// What the text renderer is handed for the two text draws: the shadow's colour, offset
// and softness, read back from the text program that drew a frame with only code
// labels or only a tag. Plain styles go to the lean program, which takes the colour
// premultiplied ("uShadowPM"); the full one takes it straight ("uShadowCol").
struct Shadow {
  float color[4] = {0, 0, 0, 0};
  float offset[2] = {0, 0};
  float softness = 0;
};

int readTextShadow(bool lean, Shadow& s) {
  const char* colorName = lean ? "uShadowPM" : "uShadowCol";
  int programs = 0;
  for (GLuint p = 1; p < 4096; ++p) {
    if (!glIsProgram(p)) continue;
    const GLint color = glGetUniformLocation(p, colorName);
    if (color < 0) continue;
    ++programs;
    glGetUniformfv(p, color, s.color);
    float offsets[4] = {0, 0, 0, 0};  // the shadow's, then the extrusion's
    glGetUniformfv(p, glGetUniformLocation(p, "uOffsets"), offsets);
    s.offset[0] = offsets[0];
    s.offset[1] = offsets[1];
    glGetUniformfv(p, glGetUniformLocation(p, "uShadowSoft"), &s.softness);
  }
  return programs;
}

class TextShadowTest : public testsupport::EffectTest {};

TEST_F(TextShadowTest, CodeAndTagShadowsFollowTheFrameScale) {
  struct Case {
    const char* what;
    ElementKind kind;
    int height;
    float alpha, offset, softness;
  } cases[] = {
      {"code labels at 180 lines", ElementKind::Code, 180, 0.6f, 0.5f, 0.0f},
      {"code labels at 1080 lines", ElementKind::Code, 1080, 0.6f, 1.0f, 0.0f},
      {"code labels at 2160 lines", ElementKind::Code, 2160, 0.6f, 2.0f, 0.0f},
      {"tags at 180 lines", ElementKind::Tag, 180, 0.55f, 0.75f, 0.5f},
      {"tags at 1080 lines", ElementKind::Tag, 1080, 0.55f, 1.5f, 0.5f},
      {"tags at 2160 lines", ElementKind::Tag, 2160, 0.55f, 3.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::GlyphboxProbe fx;
    ASSERT_TRUE(fx.start(96, c.height));
    fx.set("Flicker", 0.0f);
    fx.stagedAnchors = {anchorAt(20.0f, c.height / 2.0f)};
    fx.stagedElements = {c.kind == ElementKind::Code ? codeElement(12345, 0) : tagElement(1.0f)};
    ASSERT_TRUE(fx.frame());
    ASSERT_TRUE(fx.frame());
    EXPECT_EQ(fx.scratch().codeQuads.empty(), c.kind != ElementKind::Code);
    EXPECT_EQ(fx.scratch().tagQuads.empty(), c.kind != ElementKind::Tag);
    // One fill colour and a drop shadow: the lean program draws both kinds.
    EXPECT_TRUE(fx.textRenderer().lastDrawLean());
    Shadow s;
    ASSERT_EQ(readTextShadow(fx.textRenderer().lastDrawLean(), s), 1);
    fx.stop();
    EXPECT_EQ(s.color[0] + s.color[1] + s.color[2], 0.0f) << "shadow colour not black";
    EXPECT_FLOAT_EQ(s.color[3], c.alpha) << "shadow alpha";
    EXPECT_FLOAT_EQ(s.offset[0], c.offset) << "shadow offset x";
    EXPECT_FLOAT_EQ(s.offset[1], c.offset) << "shadow offset y";
    EXPECT_FLOAT_EQ(s.softness, c.softness) << "shadow softness";
  }
}

}  // namespace
