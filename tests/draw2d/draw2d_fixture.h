// Shared fixture of the Draw2D tests: a Draw2D and an RGBA8 render target on the real
// context, a top-down view of the read-back pixels, and a CPU reference of the
// coverage of every primitive type, evaluated at pixel centres.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/draw2d.h"
#include "fx/gl.h"
#include "support/gl_test.h"

namespace draw2dtest {

using Prim = fx::Prim2D;


inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
inline float smoothstepRef(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
inline float fractRef(float v) { return v - std::floor(v); }

// Coverage of p at the point (px, py), straight from the distance definitions.
inline float referenceCoverage(const Prim& p, float px, float py) {
  const float tau = 6.2831853f;
  const fx::PrimType type = p.type;
  float w = p.width;
  float soft = std::max(p.soft, 0.6f);
  float dx = px - p.x0, dy = py - p.y0;
  if (type == fx::PrimType::Segment) {
    float bx = p.x1 - p.x0, by = p.y1 - p.y0;
    float l2 = bx * bx + by * by;
    float h = l2 > 1e-8f ? clamp01((dx * bx + dy * by) / l2) : 0.0f;
    float d = std::hypot(dx - bx * h, dy - by * h);
    float cov = clamp01((w * 0.5f - d) / soft + 0.5f);
    if (p.dash > 0) {
      float s = h * std::sqrt(l2) + p.dashPhase;
      float ph = fractRef(s / p.dash);
      float dw = 0.5f / std::max(p.dash, 1.0f);
      cov *= smoothstepRef(0, dw, ph) * (1 - smoothstepRef(0.55f - dw, 0.55f, ph));
    }
    return cov;
  }
  if (type == fx::PrimType::Ring || type == fx::PrimType::Arc) {
    float d = std::fabs(std::hypot(dx, dy) - p.radius);
    float cov = clamp01((w * 0.5f - d) / soft + 0.5f);
    if (type == fx::PrimType::Arc) {
      float ang = fractRef(std::atan2(dx, -dy) / tau - p.arcStart / tau + 2.0f);
      float sw = clamp01(p.arcSweep / tau);
      float edge = 1.5f / std::max(tau * p.radius, 1.0f);
      cov *= 1 - smoothstepRef(sw - edge, sw, ang);
    }
    return cov;
  }
  if (type == fx::PrimType::Disc) return clamp01((p.radius - std::hypot(dx, dy)) / soft + 0.5f);
  if (type == fx::PrimType::Glow) {
    float d = std::hypot(dx, dy) / std::max(p.radius, 0.5f);
    return std::exp(-d * d * 1.6f);
  }
  float cx = 0.5f * (p.x0 + p.x1), cy = 0.5f * (p.y0 + p.y1);
  float qx = std::fabs(px - cx) - 0.5f * std::fabs(p.x1 - p.x0);
  float qy = std::fabs(py - cy) - 0.5f * std::fabs(p.y1 - p.y0);
  float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
  return clamp01(0.5f - d / soft);
}

// Read-back pixels addressed like drawing coordinates: (0, 0) is the top-left pixel.
//   glReadPixels row 0 ......... bottom of the target  -> y = h - 1
//   glReadPixels row h - 1 ..... top of the target     -> y = 0
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  float at(int x, int y, int channel) const {
    return px[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + channel] / 255.0f;
  }
  float alpha(int x, int y) const { return at(x, y, 3); }
};

class Draw2DTest : public testsupport::GlTest {
 protected:
  static constexpr int kSize = 64;
  fx::Draw2D draw;
  fx::RenderTarget target;
  int width = kSize, height = kSize;

  void SetUp() override {
    testsupport::GlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(draw.init());
    resize(kSize, kSize);
  }
  void TearDown() override {
    draw.release();
    target.release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  void resize(int w, int h) {
    width = w;
    height = h;
    ASSERT_TRUE(target.ensure(w, h, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
    target.bind();
  }
  void clear(float r = 0, float g = 0, float b = 0, float a = 0) {
    target.bind();
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
  }
  Image read() {
    Image img;
    img.w = width;
    img.h = height;
    img.px = testsupport::readPixelsRGBA(0, 0, width, height);
    return img;
  }
  // Clears, draws the primitives as one batch and reads the target back.
  Image render(const std::vector<Prim>& prims, bool additive = false, float opacity = 1.0f) {
    clear();
    draw.begin(width, height);
    for (const Prim& p : prims) draw.add(p);
    draw.flush(additive ? fx::Draw2D::Blend::Additive : fx::Draw2D::Blend::Over, opacity);
    EXPECT_TRUE(fx::checkGlError("draw2d test"));
    return read();
  }
};

}  // namespace draw2dtest
