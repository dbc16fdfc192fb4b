// Lines, circles and dots drawn over black, with anchors and elements placed by hand.
#include <cmath>

#include "effect/glyphbox.h"
#include "fx/hash.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"

using namespace glyphbox;

namespace {

constexpr int W = 400, H = 540;  // frameScale 0.5

fx::Anchor anchor(int id, float x, float y, float vx = 0, float vy = 0) {
  fx::Anchor a;
  a.id = id;
  a.x = x;
  a.y = y;
  a.vx = vx;
  a.vy = vy;
  a.age = 1.0f;
  a.seed = 0.5f;
  return a;
}

// The marks pass alone, white accent and lines over black, no flicker.
class MarksTest : public testsupport::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    ASSERT_TRUE(probe.start(W, H));
    probe.passes = testsupport::kMarksPass;
    probe.set("Flicker", 0.0f);
    probe.setColor("Accent Color", 1.0f, 1.0f, 1.0f);
    probe.setColor("Line Color", 1.0f, 1.0f, 1.0f);
  }
  void TearDown() override {
    probe.stop();
    EffectTest::TearDown();
  }
  std::vector<uint8_t> frame() {
    EXPECT_TRUE(probe.frame());
    return probe.pixels();
  }
  static int lum(const std::vector<uint8_t>& px, int x, int y) { return px[(static_cast<size_t>(y) * W + x) * 4]; }

  testsupport::GlyphboxProbe probe;
};

TEST_F(MarksTest, DotsSitOnTheHashedShareOfAnchors) {
  probe.set("Dots", 0.5f);  // share cv = "Density" 0.7 x weight 0.8 x "Dots" 0.5 x 1.3
  for (int i = 0; i < 30; ++i) probe.stagedAnchors.push_back(anchor(i + 1, 20.0f + 12.0f * i, 100.0f));
  auto px = frame();
  int withDot = 0;
  for (int i = 0; i < 30; ++i) {
    const float cv = 0.7f * 0.8f * 0.5f * 1.3f;
    const bool expected = fx::unit24(fx::lowbias32(static_cast<uint32_t>(i + 1) * 0x9E3779B1u)) <= cv;
    const bool lit = lum(px, 20 + 12 * i, 100) > 100;
    EXPECT_EQ(lit, expected) << "anchor " << i + 1;
    withDot += lit;
  }
  EXPECT_GT(withDot, 5);
  EXPECT_LT(withDot, 25);
  probe.set("Dots", 0.0f);
  px = frame();
  for (int i = 0; i < 30; ++i) EXPECT_LT(lum(px, 20 + 12 * i, 100), 10);
}

TEST_F(MarksTest, TrailsOnlyForFastAnchorsAndAtMostNinetyMilliseconds) {
  probe.set("Dots", 2.0f);  // every anchor has a dot
  // frameScale 0.5: no trail below 15 px/s; k = min(20 / speed, 0.09).
  probe.stagedAnchors = {anchor(1, 200.0f, 100.0f, 14.0f, 0.0f), anchor(2, 200.0f, 300.0f, 400.0f, 0.0f)};
  auto px = frame();
  EXPECT_LT(lum(px, 195, 100), 10) << "slow anchor must have no trail";
  // 400 px/s: k = 0.05, the trail reaches 20 px back.
  EXPECT_GT(lum(px, 188, 300), 40);
  EXPECT_LT(lum(px, 170, 300), 10);
  probe.stagedAnchors = {anchor(2, 200.0f, 300.0f, 100.0f, 0.0f)};  // k capped at 0.09: 9 px
  px = frame();
  EXPECT_GT(lum(px, 194, 300), 40);
  EXPECT_LT(lum(px, 186, 300), 10);
}

Element lineElement(float age) {
  Element e;
  e.kind = ElementKind::Line;
  e.anchorId = 1;
  e.peerId = 2;
  e.age = age;
  e.life = 5.0f;
  e.seed = 99;
  return e;
}

TEST_F(MarksTest, LinesGrowTowardsTheirPeer) {
  probe.set("Dots", 0.0f);
  probe.stagedAnchors = {anchor(1, 100.0f, 200.0f), anchor(2, 300.0f, 200.0f)};
  probe.stagedElements = {lineElement(0.09f)};  // growth smoothUnit(0.5) = 0.5
  auto px = frame();
  EXPECT_GT(lum(px, 150, 200), 60);
  EXPECT_LT(lum(px, 250, 200), 10);
  EXPECT_LT(lum(px, 300, 200), 10) << "no peer dot before the line arrives";
  probe.stagedElements = {lineElement(0.5f)};
  px = frame();
  EXPECT_GT(lum(px, 250, 200), 60);
  EXPECT_GT(lum(px, 300, 200), 100);
  // A missing peer skips the line.
  probe.stagedAnchors.pop_back();
  px = frame();
  EXPECT_LT(lum(px, 150, 200), 10);
}

TEST_F(MarksTest, CirclesOpenFromEightyFivePercent) {
  probe.set("Dots", 0.0f);
  probe.stagedAnchors = {anchor(1, 200.0f, 200.0f)};
  Element c;
  c.kind = ElementKind::Circle;
  c.anchorId = 1;
  c.size = 40.0f;
  c.life = 5.0f;
  c.age = 0.5f;
  probe.stagedElements = {c};
  auto px = frame();
  EXPECT_GT(lum(px, 240, 200), 60);  // ring at full size
  EXPECT_LT(lum(px, 234, 200), 10);
  EXPECT_GT(lum(px, 200, 200), 100);  // centre dot
  probe.stagedElements[0].age = 0.03f;  // t < 0.2 of the pop: near 85 %
  px = frame();
  EXPECT_LT(lum(px, 240, 200), 20);
}

TEST_F(MarksTest, OpacityZeroHidesTheMarks) {
  probe.set("Dots", 2.0f);
  probe.stagedAnchors = {anchor(1, 100.0f, 200.0f), anchor(2, 300.0f, 200.0f)};
  probe.stagedElements = {lineElement(0.5f)};
  probe.set("Opacity", 0.0f);
  auto px = frame();
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], 0);
}

}  // namespace

// The alphas of ring, line and dot as they reach the pixels: white marks over black,
// each sampled where its coverage is full (a pixel centre on the stroke's middle at
// 1080 lines, where the strokes are 1.1 pixels wide), so the byte is 255 x alpha.
class MarkAlphaTest : public testsupport::EffectTest {};

TEST_F(MarkAlphaTest, RingsLinesAndDotsCarryTheirAlphas) {
  testsupport::GlyphboxProbe fx;
  ASSERT_TRUE(fx.start(200, 1080));  // frameScale 1
  fx.set("Flicker", 0.0f);
  fx.set("Dots", 2.0f);  // a dot on every anchor
  fx.set("Density", 1.0f);
  fx.setColor("Accent Color", 1.0f, 1.0f, 1.0f);
  fx.setColor("Line Color", 1.0f, 1.0f, 1.0f);
  auto at = [](int id, float x, float y, float lost) {
    fx::Anchor a = anchor(id, x, y);
    a.lost = lost;
    return a;
  };
  // A line from 1 to 2, a circle of radius 60 on 3, a matched dot on 4, a dot on 5, an
  // anchor that lost its match a moment ago, and none on 6, lost for longer.
  fx.stagedAnchors = {at(1, 20.5f, 300.5f, 0), at(2, 180.5f, 300.5f, 0), at(3, 100.5f, 700.5f, 0),
                      at(4, 50.5f, 950.5f, 0), at(5, 150.5f, 950.5f, 0.03f), at(6, 100.5f, 1020.5f, 0.2f)};
  Element circle;
  circle.kind = ElementKind::Circle;
  circle.anchorId = 3;
  circle.size = 60.0f;
  circle.life = 5.0f;
  circle.age = 0.5f;
  circle.seed = 1;  // odd: no code label
  fx.stagedElements = {lineElement(0.5f), circle};
  ASSERT_TRUE(fx.frame());
  const std::vector<uint8_t> px = fx.pixels();
  fx.stop();
  struct Case {
    const char* what;
    int x, y;
    float alpha;
  } cases[] = {
      {"line middle (0.65)", 100, 300, 0.65f},
      {"ring left (0.75)", 40, 700, 0.75f},
      {"ring right (0.75)", 160, 700, 0.75f},
      {"dot of a matched anchor (0.95)", 50, 950, 0.95f},
      {"dot of an anchor that lost its match a moment ago (0.95 x 0.4)", 150, 950, 0.95f * 0.4f},
      {"no dot on an anchor lost for longer", 100, 1020, 0.0f},
  };
  for (const Case& c : cases) {
    const uint8_t* p = testsupport::pixelAt(px, 200, c.x, c.y);
    EXPECT_NEAR(p[0], 255.0f * c.alpha, 1.5f) << c.what;
    EXPECT_EQ(p[0], p[2]) << c.what << ": white over black";
  }
}
