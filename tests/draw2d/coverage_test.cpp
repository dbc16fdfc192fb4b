// Coverage of every primitive type as drawn on llvmpipe, against analytic values and
// against the CPU reference at every pixel centre.
#include <cmath>
#include <vector>

#include "draw2d_fixture.h"

namespace {

using draw2dtest::Draw2DTest;
using draw2dtest::Image;
using draw2dtest::Prim;

const float kPi = 3.14159265f;
const float kTol = 2.5f / 255.0f;  // 8-bit rounding plus interpolation noise

// The probe pixel (32, 32) has its centre at (32.5, 32.5).
const float kProbe = 32.5f;

struct RayCase {
  float offset;    // distance of the probe from the nominal edge, pixels
  float expected;  // coverage there
};

const float kRayAngles[] = {0.0f, 0.7f, 1.9f, 3.5f, 5.0f};

TEST_F(Draw2DTest, RingCoverageAlongRays) {
  // Radius 10, width 1.2, soft 0.8: full within 10 +- 0.2, half at +-0.6, none from +-1.0.
  const RayCase cases[] = {{-1.3f, 0}, {-1.0f, 0}, {-0.6f, 0.5f}, {-0.2f, 1}, {0, 1},
                           {0.2f, 1},  {0.6f, 0.5f}, {1.0f, 0},   {1.3f, 0}};
  const float color[4] = {1, 1, 1, 1};
  for (float theta : kRayAngles) {
    for (const RayCase& c : cases) {
      float dist = 10.0f + c.offset;
      clear();
      draw.begin(width, height);
      draw.ring(kProbe - dist * std::cos(theta), kProbe - dist * std::sin(theta), 10.0f, 1.2f, color);
      draw.flush(fx::Draw2D::Blend::Over, 1.0f);
      EXPECT_NEAR(read().alpha(32, 32), c.expected, kTol) << "angle " << theta << " offset " << c.offset;
    }
  }
}

TEST_F(Draw2DTest, DiscCoverageAlongRays) {
  // Radius 3, soft 1: full inside 2.5, half at 3, none beyond 3.5.
  const RayCase cases[] = {{-3.0f, 1}, {-0.5f, 1}, {-0.25f, 0.75f}, {0, 0.5f}, {0.25f, 0.25f}, {0.5f, 0}, {0.9f, 0}};
  const float color[4] = {1, 1, 1, 1};
  for (float theta : kRayAngles) {
    for (const RayCase& c : cases) {
      float dist = 3.0f + c.offset;
      clear();
      draw.begin(width, height);
      draw.dot(kProbe - dist * std::cos(theta), kProbe - dist * std::sin(theta), 3.0f, color, 1.0f);
      draw.flush(fx::Draw2D::Blend::Over, 1.0f);
      EXPECT_NEAR(read().alpha(32, 32), c.expected, kTol) << "angle " << theta << " offset " << c.offset;
    }
  }
}

TEST_F(Draw2DTest, ZeroLengthSegmentIsDiscOfDiameterWidth) {
  const float color[4] = {1, 1, 1, 1};
  clear();
  draw.begin(width, height);
  draw.line(20.5f, 30.5f, 20.5f, 30.5f, 6.0f, color);
  draw.flush(fx::Draw2D::Blend::Over, 1.0f);
  Image img = read();
  // Same ramp as a disc of radius 3 with the line's softness 0.8.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float d = std::hypot(x + 0.5f - 20.5f, y + 0.5f - 30.5f);
      float expected = draw2dtest::clamp01((3.0f - d) / 0.8f + 0.5f);
      ASSERT_NEAR(img.alpha(x, y), expected, kTol) << x << "," << y;
    }
  EXPECT_NEAR(img.alpha(22, 30), 1.0f, kTol);  // 2 px from the point
  EXPECT_NEAR(img.alpha(23, 30), 0.5f, kTol);  // 3 px: the rim
  EXPECT_EQ(img.alpha(24, 30), 0.0f);          // 4 px
}

TEST_F(Draw2DTest, DashesAreFiftyFivePercentOfEachPeriodStartingAtTheFirstPoint) {
  // Row r holds its own width-1 segment shifted by r / 10 px, so the ten rows sample
  // the dash profile every 0.1 px. Neighbouring rows do not touch each other.
  resize(80, 10);
  std::vector<Prim> prims;
  for (int r = 0; r < 10; ++r) {
    Prim p;
    p.type = fx::PrimType::Segment;
    p.width = 1.0f;
    p.dash = 10.0f;
    p.x0 = 4.0f + 0.1f * r;
    p.x1 = p.x0 + 60.0f;
    p.y0 = p.y1 = r + 0.5f;
    prims.push_back(p);
  }
  Image img = render(prims);
  struct Sample {
    float s, cov;
  };
  std::vector<Sample> samples;
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 60; ++x) samples.push_back({x + 0.5f - prims[r].x0, img.alpha(x, r)});

  // Nothing before the first point, even though the round cap would reach there.
  for (const Sample& s : samples) {
    if (s.s < 0) {
      EXPECT_EQ(s.cov, 0.0f) << "s " << s.s;
    }
  }
  // Four full periods: the dash occupies [10k, 10k + 5.5) and is solid in its middle.
  for (int k = 0; k < 4; ++k) {
    float first = 1e9f, last = -1e9f;
    for (const Sample& s : samples) {
      float local = s.s - 10.0f * k;
      if (local < 0 || local >= 10.0f) continue;
      if (s.cov > 0.01f) {
        first = std::min(first, local);
        last = std::max(last, local);
      }
      if (local >= 0.3f && local <= 5.2f) {
        EXPECT_GT(s.cov, 0.6f) << "s " << s.s;
      }
      if (local >= 0.5f && local <= 5.0f) {
        EXPECT_NEAR(s.cov, 1.0f, kTol) << "s " << s.s;
      } else if (local >= 5.55f) {
        EXPECT_EQ(s.cov, 0.0f) << "s " << s.s;
      }
    }
    EXPECT_NEAR(first, 0.0f, 0.15f) << "period " << k;
    EXPECT_NEAR(last - first + 0.1f, 5.5f, 0.2f) << "period " << k;
  }
}

TEST_F(Draw2DTest, DashPhaseShiftsThePattern) {
  Prim plain;
  plain.type = fx::PrimType::Segment;
  plain.width = 3.0f;
  plain.dash = 8.0f;
  plain.x0 = 4.0f;
  plain.x1 = 60.0f;
  plain.y0 = plain.y1 = 10.5f;
  Prim shifted = plain;
  shifted.dashPhase = 3.0f;
  Image a = render({plain});
  Image b = render({shifted});
  // Phase p moves the pattern p pixels towards the first point.
  for (int x = 10; x < 55; ++x) EXPECT_NEAR(b.alpha(x, 10), a.alpha(x + 3, 10), kTol) << x;
}

// Pixels on the middle of the stroke are covered exactly when their clockwise angle
// from straight up, relative to the start, lies inside the sweep.
TEST_F(Draw2DTest, ArcCoversOnlyItsSweep) {
  struct ArcCase {
    float start, sweep;
  };
  const ArcCase cases[] = {{0, kPi / 2}, {kPi, kPi / 2}, {-kPi / 2, kPi / 2}, {0.3f, 4.0f}, {1.0f, 2 * kPi}, {2.0f, 0},
                           {0, 9.0f}};
  const float cx = 32, cy = 32, radius = 12;
  for (const ArcCase& c : cases) {
    Prim p;
    p.type = fx::PrimType::Arc;
    p.width = 3.0f;
    p.x0 = p.x1 = cx;
    p.y0 = p.y1 = cy;
    p.radius = radius;
    p.arcStart = c.start;
    p.arcSweep = c.sweep;
    Image img = render({p});
    float sw = std::min(std::max(c.sweep / (2 * kPi), 0.0f), 1.0f);
    int inside = 0, outside = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        float dist = std::hypot(dx, dy);
        if (std::fabs(dist - radius) > 2.5f) {
          ASSERT_EQ(img.alpha(x, y), 0.0f) << x << "," << y;
          continue;
        }
        if (std::fabs(dist - radius) > 0.5f) continue;
        float turns = draw2dtest::fractRef(std::atan2(dx, -dy) / (2 * kPi) - c.start / (2 * kPi) + 2.0f);
        if (turns > 0.03f && turns < sw - 0.05f) {
          EXPECT_NEAR(img.alpha(x, y), 1.0f, kTol) << "start " << c.start << " at " << x << "," << y;
          ++inside;
        } else if (turns > sw + 0.01f && turns < 0.99f) {
          EXPECT_EQ(img.alpha(x, y), 0.0f) << "start " << c.start << " at " << x << "," << y;
          ++outside;
        }
      }
    EXPECT_EQ(inside > 0, sw > 0.1f) << "start " << c.start;
    EXPECT_EQ(outside > 0, sw < 0.9f) << "start " << c.start;
  }
}

TEST_F(Draw2DTest, QuarterArcFromStraightUpStaysInTheTopRightQuadrant) {
  Prim p;
  p.type = fx::PrimType::Arc;
  p.width = 2.0f;
  p.x0 = p.x1 = 32;
  p.y0 = p.y1 = 32;
  p.radius = 14;
  p.arcSweep = kPi / 2;
  Image img = render({p});
  int lit = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (img.alpha(x, y) == 0.0f) continue;
      ++lit;
      // Antialiased ends may spill half a pixel past the axes.
      EXPECT_GE(x, 31) << x << "," << y;
      EXPECT_LE(y, 32) << x << "," << y;
    }
  EXPECT_GT(lit, 20);
}

TEST_F(Draw2DTest, BoxWithWholePixelCornersFillsExactlyThosePixels) {
  struct BoxCase {
    fx::PrimType type;
    float x0, y0, x1, y1;
  };
  // Corner order does not matter; unlisted types draw as boxes.
  const BoxCase cases[] = {{fx::PrimType::Box, 10, 12, 30, 20}, {fx::PrimType::Box, 30, 20, 10, 12}, {static_cast<fx::PrimType>(9), 10, 12, 30, 20},
                           {static_cast<fx::PrimType>(-7), 10, 12, 30, 20}};
  for (const BoxCase& c : cases) {
    Prim p;
    p.type = c.type;
    p.soft = 0.0f;  // counts as 0.6
    p.x0 = c.x0;
    p.y0 = c.y0;
    p.x1 = c.x1;
    p.y1 = c.y1;
    Image img = render({p});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        bool in = x >= 10 && x < 30 && y >= 12 && y < 20;
        ASSERT_EQ(img.alpha(x, y), in ? 1.0f : 0.0f) << "type " << static_cast<int>(c.type) << " at " << x << "," << y;
      }
  }
}

TEST_F(Draw2DTest, GlowFallsOffAsAGaussianOfTheRadius) {
  Prim p;
  p.type = fx::PrimType::Glow;
  p.x0 = p.x1 = kProbe;
  p.y0 = p.y1 = kProbe;
  p.radius = 4.0f;
  Image img = render({p});
  for (int k = 0; k < 16; ++k) {
    float expected = std::exp(-(k / 4.0f) * (k / 4.0f) * 1.6f);
    EXPECT_NEAR(img.alpha(32 + k, 32), expected, kTol) << k;
    EXPECT_NEAR(img.alpha(32, 32 - k), expected, kTol) << k;
  }
  EXPECT_NEAR(img.alpha(32, 32), 1.0f, kTol);
}

// Every pixel of each case against the CPU reference; this also catches quads that
// are too small for their ramp (the reference has no quad).
TEST_F(Draw2DTest, EveryTypeMatchesTheCpuReference) {
  auto make = [](fx::PrimType type, float width, float soft, float x0, float y0, float x1, float y1, float radius) {
    Prim p;
    p.type = type;
    p.width = width;
    p.soft = soft;
    p.x0 = x0;
    p.y0 = y0;
    p.x1 = x1;
    p.y1 = y1;
    p.radius = radius;
    return p;
  };
  std::vector<Prim> cases = {
      make(fx::PrimType::Segment, 2.5f, 0.8f, 5.3f, 7.1f, 55.2f, 49.6f, 0),
      make(fx::PrimType::Segment, 7.0f, 3.0f, 50.0f, 10.0f, 12.0f, 20.0f, 0),
      make(fx::PrimType::Segment, 0.5f, 0.0f, 8.0f, 58.0f, 8.4f, 3.0f, 0),
      make(fx::PrimType::Ring, 2.0f, 0.8f, 31.2f, 30.7f, 0, 0, 15.0f),
      make(fx::PrimType::Ring, 6.0f, 2.0f, 28.0f, 34.0f, 0, 0, 20.3f),
      make(fx::PrimType::Disc, 0.0f, 0.6f, 20.3f, 40.8f, 0, 0, 5.3f),
      make(fx::PrimType::Disc, 0.0f, 0.1f, 40.0f, 20.0f, 0, 0, 9.0f),
      make(fx::PrimType::Disc, 4.0f, 2.5f, 30.0f, 30.0f, 0, 0, 7.0f),
      make(fx::PrimType::Glow, 0.0f, 0.8f, 33.3f, 29.1f, 0, 0, 6.0f),
      make(fx::PrimType::Box, 0.0f, 2.0f, 10.3f, 12.7f, 47.9f, 40.2f, 0),
      make(fx::PrimType::Box, 3.0f, 0.8f, 40.0f, 50.0f, 20.0f, 44.5f, 0),
  };
  Prim dashed = make(fx::PrimType::Segment, 3.0f, 0.8f, 6.0f, 55.0f, 58.0f, 9.0f, 0);
  dashed.dash = 7.0f;
  dashed.dashPhase = 3.0f;
  cases.push_back(dashed);
  Prim arc = make(fx::PrimType::Arc, 3.0f, 0.8f, 32.3f, 31.6f, 0, 0, 18.0f);
  arc.arcStart = 0.4f;
  arc.arcSweep = 3.9f;
  cases.push_back(arc);
  Prim arc2 = arc;
  arc2.arcStart = -2.2f;
  arc2.arcSweep = 1.3f;
  arc2.radius = 6.5f;
  cases.push_back(arc2);

  for (size_t i = 0; i < cases.size(); ++i) {
    Prim p = cases[i];
    const float color[4] = {0.9f, 0.4f, 0.2f, 0.7f};
    std::copy(color, color + 4, p.color);
    Image img = render({p});
    Image again = render({p});
    EXPECT_EQ(img.px, again.px) << "case " << i << " is not deterministic";
    int lit = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float a = color[3] * draw2dtest::referenceCoverage(p, x + 0.5f, y + 0.5f);
        if (img.alpha(x, y) > 0) ++lit;
        ASSERT_NEAR(img.alpha(x, y), a, kTol) << "case " << i << " at " << x << "," << y;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(img.at(x, y, ch), color[ch] * a, kTol) << "case " << i << " channel " << ch;
      }
    EXPECT_GT(lit, 10) << "case " << i;
  }
}

// Rings are drawn as segments of their band: the picture is still the coverage of the
// distance rule everywhere (no gap between segments, no pixel drawn twice where they
// meet: with additive blending such a pixel would read twice its coverage), for large
// and small rings, thin and wide strokes, and a stroke wider than the radius.
TEST_F(Draw2DTest, RingBandSegmentsCoverTheRingOnceEverywhere) {
  resize(256, 256);
  struct Case {
    float radius, width, soft;
  } cases[] = {{110.0f, 1.2f, 0.8f}, {40.3f, 6.0f, 2.0f}, {5.0f, 30.0f, 1.0f}, {2.0f, 1.0f, 0.6f}, {63.7f, 0.5f, 0.0f}};
  for (const Case& c : cases) {
    Prim p;
    p.type = fx::PrimType::Ring;
    p.width = c.width;
    p.soft = c.soft;
    p.x0 = p.x1 = 127.3f;
    p.y0 = p.y1 = 128.6f;
    p.radius = c.radius;
    const int segments = fx::Draw2D::ringSegments(c.radius, c.width, c.soft);
    EXPECT_GE(segments, 6) << "radius " << c.radius;
    draw.begin(width, height);
    draw.add(p);
    EXPECT_EQ(draw.instances(), static_cast<size_t>(segments)) << "radius " << c.radius;
    draw.flush(fx::Draw2D::Blend::Additive, 1.0f);
    Image img = render({p}, true);
    int lit = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float want = draw2dtest::referenceCoverage(p, x + 0.5f, y + 0.5f);
        lit += img.alpha(x, y) > 0 ? 1 : 0;
        ASSERT_NEAR(img.alpha(x, y), want, kTol) << "radius " << c.radius << " at " << x << "," << y;
      }
    EXPECT_GT(lit, 10) << "radius " << c.radius;
  }
  // A ring without a radius keeps its one square.
  draw.begin(width, height);
  const float color[4] = {1, 1, 1, 1};
  draw.ring(10, 10, 0.0f, 2.0f, color);
  EXPECT_EQ(draw.instances(), 1u);
  draw.flush(fx::Draw2D::Blend::Over, 1.0f);
}

}  // namespace
