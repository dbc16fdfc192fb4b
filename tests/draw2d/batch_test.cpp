// Batch behaviour of Draw2D: opacity, drop rules, the batch limit, blending and the
// GL state it leaves, and one upload plus one draw per flush.
#include <cmath>
#include <limits>
#include <vector>

#include "draw2d_fixture.h"

namespace {

using draw2dtest::Draw2DTest;
using draw2dtest::Image;
using draw2dtest::Prim;

const float kTol = 2.5f / 255.0f;

Prim discAt(float x, float y, float radius) {
  Prim p;
  p.type = fx::PrimType::Disc;
  p.x0 = p.x1 = x;
  p.y0 = p.y1 = y;
  p.radius = radius;
  return p;
}

TEST_F(Draw2DTest, OpacityIsClampedToTheUnitRange) {
  struct Case {
    float opacity, expected;
  };
  const Case cases[] = {{1.0f, 1.0f}, {1.5f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {-0.2f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  const Prim disc = discAt(20, 20, 8);
  const Image full = render({disc}, false, 1.0f);
  for (const Case& c : cases) {
    Image img = render({disc}, false, c.opacity);
    EXPECT_NEAR(img.alpha(20, 20), c.expected, kTol) << "opacity " << c.opacity;
    if (c.expected == 1.0f) {
      EXPECT_EQ(img.px, full.px) << "opacity " << c.opacity;
    } else if (c.expected == 0.0f) {
      EXPECT_EQ(img.px, std::vector<uint8_t>(img.px.size(), 0)) << "opacity " << c.opacity;
    }
  }
}

// A primitive with one bad field is dropped; its neighbours in the batch still draw.
TEST_F(Draw2DTest, NonFiniteCoordinateDropsOnlyThatPrimitive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  float Prim::*fields[] = {&Prim::x0, &Prim::y0, &Prim::x1, &Prim::y1, &Prim::radius};
  for (float Prim::*field : fields) {
    for (float bad : {nan, inf, -inf}) {
      Prim broken = discAt(32, 32, 6);
      broken.*field = bad;
      clear();
      draw.begin(width, height);
      draw.add(discAt(10, 10, 4));
      draw.add(broken);
      draw.add(discAt(50, 50, 4));
      EXPECT_EQ(draw.count(), 2u) << bad;
      draw.flush(fx::Draw2D::Blend::Over, 1.0f);
      EXPECT_TRUE(fx::checkGlError("non-finite"));
      Image img = read();
      EXPECT_NEAR(img.alpha(10, 10), 1.0f, kTol);
      EXPECT_NEAR(img.alpha(50, 50), 1.0f, kTol);
      EXPECT_EQ(img.alpha(32, 32), 0.0f) << bad;
    }
  }
}

TEST_F(Draw2DTest, NearlyTransparentPrimitivesAreDropped) {
  struct Case {
    float alpha;
    size_t kept;
  };
  const Case cases[] = {{0.001f, 0}, {0.0f, 0}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {0.0011f, 1}, {1.0f, 1}};
  for (const Case& c : cases) {
    const float color[4] = {1, 1, 1, c.alpha};
    draw.begin(width, height);
    draw.dot(10, 10, 3, color, 1);
    draw.line(1, 2, 30, 40, 2, color);
    draw.ring(30, 30, 8, 2, color);
    EXPECT_EQ(draw.count(), 3 * c.kept) << "alpha " << c.alpha;
  }
}

// 200001 one-pixel dots, one per pixel in reading order: all of them show, and the
// 200002nd add (aimed at the next free pixel) is ignored.
TEST_F(Draw2DTest, BatchHoldsAtMost200001Primitives) {
  resize(448, 448);
  const float color[4] = {1, 1, 1, 1};
  clear();
  draw.begin(width, height);
  for (int k = 0; k < 200002; ++k)
    draw.dot(static_cast<float>(k % 448) + 0.5f, static_cast<float>(k / 448) + 0.5f, 0.5f, color, 0.0f);
  EXPECT_EQ(draw.count(), 200001u);
  draw.flush(fx::Draw2D::Blend::Over, 1.0f);
  EXPECT_EQ(draw.count(), 0u);
  EXPECT_TRUE(fx::checkGlError("batch limit"));
  Image img = read();
  int lit = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float a = img.alpha(x, y);
      ASSERT_TRUE(a == 0.0f || a == 1.0f) << x << "," << y;
      if (a == 1.0f) ++lit;
    }
  EXPECT_EQ(lit, 200001);
  EXPECT_EQ(img.alpha(200001 % 448, 200001 / 448), 0.0f);
  EXPECT_EQ(img.alpha(200000 % 448, 200000 / 448), 1.0f);

  // The next batch starts from zero again.
  draw.begin(width, height);
  draw.dot(1, 1, 1, color, 1);
  EXPECT_EQ(draw.count(), 1u);
}

// Over a target cleared to a known colour: "over" for premultiplied colour, or a sum.
TEST_F(Draw2DTest, PremultipliedAndAdditiveBlending) {
  for (bool additive : {false, true}) {
    clear(0.2f, 0.6f, 0.4f, 0.5f);
    Image before = read();
    draw.begin(width, height);
    const float color[4] = {0.5f, 0.25f, 1.0f, 0.6f};
    draw.dot(32, 32, 10, color, 1);
    draw.flush(additive ? fx::Draw2D::Blend::Additive : fx::Draw2D::Blend::Over, 1.0f);
    Image after = read();
    const float src[4] = {0.5f * 0.6f, 0.25f * 0.6f, 1.0f * 0.6f, 0.6f};
    for (int ch = 0; ch < 4; ++ch) {
      float dst = before.at(32, 32, ch);
      float expected = additive ? std::min(src[ch] + dst, 1.0f) : src[ch] + dst * (1.0f - 0.6f);
      EXPECT_NEAR(after.at(32, 32, ch), expected, kTol) << (additive ? "additive" : "over") << " channel " << ch;
      // Outside the disc the target is untouched.
      EXPECT_EQ(after.at(0, 0, ch), before.at(0, 0, ch));
    }
  }
}

TEST_F(Draw2DTest, FlushLeavesBlendingOffAndNoVertexArray) {
  for (bool additive : {false, true}) {
    // Whatever the caller left behind.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_DST_COLOR);
    const float color[4] = {1, 0, 0, 1};
    draw.begin(width, height);
    draw.dot(5, 5, 3, color, 1);
    draw.flush(additive ? fx::Draw2D::Blend::Additive : fx::Draw2D::Blend::Over, 1.0f);
    GLint src = 0, dst = 0, srcAlpha = 0, dstAlpha = 0, vao = -1;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ZERO);
    EXPECT_EQ(srcAlpha, GL_ONE);
    EXPECT_EQ(dstAlpha, GL_ZERO);
    EXPECT_EQ(vao, 0);
    EXPECT_TRUE(fx::checkGlError("state after flush"));
  }
}

// ---- draw and upload counting -------------------------------------------------------
// GLEW reaches GL through global function pointers; swapping two of them counts the
// calls flush makes without changing what it draws.
struct GlCallLog {
  int draws = 0;
  int uploads = 0;
  GLenum mode = 0;
  GLint first = -1;
  GLsizei vertices = 0;
  GLsizei instances = 0;
};
GlCallLog* gCalls = nullptr;
PFNGLDRAWARRAYSINSTANCEDPROC gRealDrawArraysInstanced = nullptr;
PFNGLBUFFERSUBDATAPROC gRealBufferSubData = nullptr;

void GLAPIENTRY countingDrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  ++gCalls->draws;
  gCalls->mode = mode;
  gCalls->first = first;
  gCalls->vertices = count;
  gCalls->instances = instances;
  gRealDrawArraysInstanced(mode, first, count, instances);
}
void GLAPIENTRY countingBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
  ++gCalls->uploads;
  gRealBufferSubData(target, offset, size, data);
}

// Installs the counters for its lifetime, so a failed assertion cannot leave them in.
class CountGlCalls {
 public:
  explicit CountGlCalls(GlCallLog& log) {
    gCalls = &log;
    gRealDrawArraysInstanced = __glewDrawArraysInstanced;
    gRealBufferSubData = __glewBufferSubData;
    __glewDrawArraysInstanced = countingDrawArraysInstanced;
    __glewBufferSubData = countingBufferSubData;
  }
  ~CountGlCalls() {
    __glewDrawArraysInstanced = gRealDrawArraysInstanced;
    __glewBufferSubData = gRealBufferSubData;
    gCalls = nullptr;
  }
};

TEST_F(Draw2DTest, OneUploadAndOneInstancedDrawPerFlush) {
  const float color[4] = {0.3f, 0.8f, 0.1f, 0.9f};
  struct Case {
    int adds;
    int draws;
  };
  // Empty batches draw nothing.
  const Case cases[] = {{0, 0}, {1, 1}, {7, 1}, {3000, 1}};
  for (const Case& c : cases) {
    clear();
    GlCallLog log;
    {
      CountGlCalls counting(log);
      draw.begin(width, height);
      for (int k = 0; k < c.adds; ++k) {
        float x = static_cast<float>(k % 60), y = static_cast<float>((k / 60) % 60);
        fx::Prim2D p;
        p.type = static_cast<fx::PrimType>(k % 6);
        p.x0 = x;
        p.y0 = y;
        p.x1 = x + 5;
        p.y1 = y + 3;
        p.radius = 2.0f;
        p.width = 1.5f;
        p.dash = k % 3 == 0 ? 4.0f : 0.0f;
        p.arcSweep = 3.0f;
        for (int i = 0; i < 4; ++i) p.color[i] = color[i];
        draw.add(p);
      }
      draw.flush(c.adds % 2 == 1 ? fx::Draw2D::Blend::Additive : fx::Draw2D::Blend::Over, 0.8f);
    }
    EXPECT_EQ(log.draws, c.draws) << c.adds << " primitives";
    EXPECT_EQ(log.uploads, c.draws) << c.adds << " primitives";
    if (c.draws == 1) {
      EXPECT_EQ(log.mode, static_cast<GLenum>(GL_TRIANGLES));
      EXPECT_EQ(log.first, 0);
      EXPECT_EQ(log.vertices, 6);
      // One instance per primitive; every sixth is a ring, drawn as the segments of its band.
      int instances = 0;
      for (int k = 0; k < c.adds; ++k) instances += k % 6 == static_cast<int>(fx::PrimType::Ring) ? fx::Draw2D::ringSegments(2.0f, 1.5f, 0.8f) : 1;
      EXPECT_EQ(log.instances, instances);
    }
    EXPECT_EQ(draw.count(), 0u);
    EXPECT_TRUE(fx::checkGlError("counted flush"));
  }
  EXPECT_EQ(__glewDrawArraysInstanced, gRealDrawArraysInstanced);
}

// A Draw2D without a program (never initialised, released, or failed to build) only
// empties its batch.
TEST_F(Draw2DTest, FlushWithoutProgramOnlyEmptiesTheBatch) {
  const float color[4] = {1, 1, 1, 1};
  fx::Draw2D fresh;
  draw.release();
  draw.release();
  for (fx::Draw2D* d : {&fresh, &draw}) {
    clear();
    GlCallLog log;
    {
      CountGlCalls counting(log);
      d->begin(width, height);
      d->dot(20, 20, 6, color, 1);
      EXPECT_EQ(d->count(), 1u);
      d->flush(fx::Draw2D::Blend::Over, 1.0f);
    }
    EXPECT_EQ(log.draws, 0);
    EXPECT_EQ(d->count(), 0u);
    EXPECT_TRUE(fx::checkGlError("flush without program"));
    EXPECT_EQ(read().alpha(20, 20), 0.0f);
  }
  fresh.release();
  // Usable again after a new init.
  ASSERT_TRUE(draw.init());
  Image img = render({discAt(20, 20, 6)});
  EXPECT_NEAR(img.alpha(20, 20), 1.0f, kTol);
}

// Several flushes in a frame each draw their own batch; a second flush without adds
// draws nothing more.
TEST_F(Draw2DTest, EachFlushDrawsOnlyItsOwnBatch) {
  const float color[4] = {1, 1, 1, 1};
  clear();
  draw.begin(width, height);
  draw.dot(10, 10, 4, color, 1);
  draw.flush(fx::Draw2D::Blend::Over, 1.0f);
  draw.dot(40, 40, 4, color, 1);
  draw.flush(fx::Draw2D::Blend::Additive, 1.0f);
  draw.flush(fx::Draw2D::Blend::Over, 1.0f);
  Image img = read();
  EXPECT_NEAR(img.alpha(10, 10), 1.0f, kTol);
  EXPECT_NEAR(img.alpha(40, 40), 1.0f, kTol);
  EXPECT_EQ(img.alpha(25, 25), 0.0f);
}

}  // namespace
