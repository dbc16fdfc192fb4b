// The background and block passes on llvmpipe, with blocks placed by hand and every
// look compared with a CPU reference of its colour rule.
//
// Sections: fixture, backgrounds, looks, edge and opacity, draws and copies,
// the reference program.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effect/glyphbox.h"
#include "effect/shaders.h"
#include "fx/hash.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"

using namespace glyphbox;

namespace {

// ---- fixture ------------------------------------------------------------------------

constexpr int W = 96, H = 64;

struct Rgba {
  float r, g, b, a;
};

// The accent colour the blocks' looks are given.
constexpr float kAccent[3] = {1.0f, 0.62f, 0.15f};

// A block of edge `size` centred on the anchor (48, 32), fully visible.
Element block(int look, float size = 40.0f, float auxX = 0.0f, float auxY = 0.0f) {
  Element e;
  e.kind = ElementKind::Block;
  e.anchorId = 1;
  e.age = 0.5f;
  e.life = 10.0f;
  e.size = size;
  e.variant = look;
  e.auxX = auxX;
  e.auxY = auxY;
  return e;
}

// The background and block passes alone, over blocks set by the test on one anchor at
// (48, 32); no flicker, no edge hairline unless a test turns it on.
class PassTest : public testsupport::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    ASSERT_TRUE(probe.start(W, H));
    probe.passes = testsupport::kBackgroundPass | testsupport::kBlocksPass;
    fx::Anchor a;
    a.id = 1;
    a.x = 48.0f;
    a.y = 32.0f;
    probe.stagedAnchors = {a};
    probe.set("Flicker", 0.0f);
    probe.set("Block Edge", 0.0f);
    probe.setColor("Accent Color", kAccent[0], kAccent[1], kAccent[2]);
  }
  void TearDown() override {
    probe.stop();
    input.release();
    EffectTest::TearDown();
  }
  void background(float option) { probe.set("Background", option); }
  void setInput(const std::function<Rgba(int, int)>& straight) {
    picture.resize(static_cast<size_t>(W) * H);
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        Rgba c = straight(x, y);
        uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
        p[0] = static_cast<uint8_t>(std::lround(c.r * c.a * 255));
        p[1] = static_cast<uint8_t>(std::lround(c.g * c.a * 255));
        p[2] = static_cast<uint8_t>(std::lround(c.b * c.a * 255));
        p[3] = static_cast<uint8_t>(std::lround(c.a * 255));
        // What the shader reads back: premultiplied bytes, un-premultiplied.
        float a = p[3] / 255.0f;
        picture[static_cast<size_t>(y) * W + x] =
            a > 1e-4f ? Rgba{p[0] / 255.0f / a, p[1] / 255.0f / a, p[2] / 255.0f / a, a} : Rgba{0, 0, 0, a};
      }
    input.upload(px.data(), W, H);
  }
  std::vector<uint8_t> frame(bool withInput = true) {
    probe.out.clear(0.3f, 0.6f, 0.9f, 1.0f);
    EXPECT_TRUE(probe.frame(withInput ? &input : nullptr));
    return probe.pixels();
  }

 public:
  Rgba in(int x, int y) const {
    x = std::min(std::max(x, 0), W - 1);
    y = std::min(std::max(y, 0), H - 1);
    return picture[static_cast<size_t>(y) * W + x];
  }

 protected:
  static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
    return &px[(static_cast<size_t>(y) * W + x) * 4];
  }

  testsupport::GlyphboxProbe probe;
  hostkit::InputTexture input;
  std::vector<Rgba> picture;
};

Rgba gradient(int x, int y) {
  return {0.1f + 0.8f * x / (W - 1.0f), 0.2f + 0.6f * y / (H - 1.0f), 0.5f + 0.4f * std::sin(0.3f * x), 1.0f};
}

// ---- backgrounds --------------------------------------------------------------------

TEST_F(PassTest, BackgroundModes) {
  setInput([](int, int) { return Rgba{0.8f, 0.4f, 0.2f, 1.0f}; });
  struct Case {
    int mode;
    int r, g, b, a;
  } cases[] = {{0, 204, 102, 51, 255}, {1, 0, 0, 0, 255}, {2, 0, 0, 0, 255}, {3, 92, 46, 23, 255},
               {9, 92, 46, 23, 255}};  // past the list: the last choice, "Darken"
  for (const Case& c : cases) {
    background(c.mode);
    auto px = frame();
    for (int y = 0; y < H; y += 7)
      for (int x = 0; x < W; x += 5) {
        const uint8_t* p = at(px, x, y);
        ASSERT_NEAR(p[0], c.r, 1) << "mode " << c.mode;
        ASSERT_NEAR(p[1], c.g, 1) << "mode " << c.mode;
        ASSERT_NEAR(p[2], c.b, 1) << "mode " << c.mode;
        ASSERT_EQ(p[3], c.a) << "mode " << c.mode;
      }
  }
}

TEST_F(PassTest, NoInputGivesOpaqueBlackAndNoBlocks) {
  setInput(gradient);
  probe.stagedElements = {block(2)};
  auto px = frame(false);
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 0);
    ASSERT_EQ(px[i + 3], 255);
  }
}

// ---- looks --------------------------------------------------------------------------

// CPU reference of each look at output pixel (x, y): colour before scan lines, alpha factor.
struct LookCase {
  const char* name;
  int look;
  float auxX, auxY;
  std::function<Rgba(const PassTest&, int, int, const float*)> color;
};

// The same gradient at half coverage, as a keyed source gives it: the looks must work on
// the un-premultiplied colour (an opaque look is not darkened by the input's alpha) and
// "Plain" keeps the input's alpha.
Rgba keyedGradient(int x, int y) {
  Rgba c = gradient(x, y);
  c.a = 0.5f;
  return c;
}

TEST_F(PassTest, EachLookFollowsItsColorRule) {
  background(1);  // over black
  const float* accent = kAccent;
  auto luma = [](const Rgba& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; };
  auto smooth = [](float e0, float e1, float x) {
    float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3 - 2 * t);
  };
  const LookCase cases[] = {
      {"Burn", 0, 0, 0,
       [&](const PassTest& t, int x, int y, const float* ac) {
         Rgba c = t.in(x, y);
         float k[3] = {1.2f, 1.0f, 0.7f}, ch[3] = {c.r, c.g, c.b}, o[3];
         for (int i = 0; i < 3; ++i) {
           float r = 1.0f - std::exp(-ch[i] * 3.2f * k[i]);
           float tint = 1.0f + (ac[i] * 1.6f - 1.0f) * 0.35f;
           o[i] = r + (r * tint - r) * 0.5f + 0.06f;
         }
         return Rgba{o[0], o[1], o[2], 1.0f};
       }},
      {"Shift", 1, 7, -5,
       [](const PassTest& t, int x, int y, const float*) {
         Rgba c = t.in(x + 7, y - 5);
         return Rgba{c.r, c.g, c.b, 1.0f};
       }},
      {"Invert", 2, 0, 0,
       [](const PassTest& t, int x, int y, const float*) {
         Rgba c = t.in(x, y);
         return Rgba{1 - c.r, 1 - c.g, 1 - c.b, 1.0f};
       }},
      {"Mono", 4, 0, 0,
       [&](const PassTest& t, int x, int y, const float* ac) {
         float l = smooth(0.15f, 0.85f, luma(t.in(x, y)));
         return Rgba{l * (0.75f + 0.25f * ac[0]), l * (0.75f + 0.25f * ac[1]), l * (0.75f + 0.25f * ac[2]), 1.0f};
       }},
      {"RGB Split", 5, 25, -25,
       [](const PassTest& t, int x, int y, const float*) {
         return Rgba{t.in(x + 3, y - 3).r * 1.1f, t.in(x, y).g * 1.1f, t.in(x - 3, y + 3).b * 1.1f, 1.0f};
       }},
      {"Dim Box", 6, 0, 0,
       [](const PassTest& t, int x, int y, const float*) {
         Rgba c = t.in(x, y);
         return Rgba{0.32f + (c.r - 0.32f) * 0.25f, 0.33f + (c.g - 0.33f) * 0.25f, 0.36f + (c.b - 0.36f) * 0.25f,
                     0.55f};
       }},
      {"Plain", 7, 0, 0, [](const PassTest& t, int x, int y, const float*) { return t.in(x, y); }},
  };
  const struct {
    const char* name;
    Rgba (*picture)(int, int);
  } inputs[] = {{"opaque input", gradient}, {"keyed input (alpha 0.5)", keyedGradient}};
  for (const auto& input : inputs) {
    setInput(input.picture);
    for (const LookCase& lc : cases) {
      probe.stagedElements = {block(lc.look, 40.0f, lc.auxX, lc.auxY)};
      auto px = frame();
      // Inside the block (28..68 x 12..52), away from the rim.
      for (int y = 16; y < 48; y += 3)
        for (int x = 32; x < 64; x += 3) {
          Rgba c = lc.color(*this, x, y, accent);
          // Scan lines: step(0.5, fract(p.y * 0.5)) at the pixel centre.
          const float scan = std::fmod((y + 0.5f) * 0.5f, 1.0f) >= 0.5f ? 1.0f : 0.94f;
          float a = c.a;  // block alpha (opacity 1, envelope 1) times the look's alpha
          // Premultiplied block over opaque black.
          float expect[3] = {std::min(std::max(c.r * scan, 0.0f), 1.0f) * a,
                             std::min(std::max(c.g * scan, 0.0f), 1.0f) * a,
                             std::min(std::max(c.b * scan, 0.0f), 1.0f) * a};
          const uint8_t* p = at(px, x, y);
          for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(p[k], expect[k] * 255.0f, 2.5f)
                << lc.name << " over the " << input.name << " at " << x << "," << y << " channel " << k;
          ASSERT_EQ(p[3], 255) << lc.name << " over the " << input.name;
        }
      // Outside the block: the black background.
      EXPECT_EQ(at(px, 5, 5)[0], 0) << lc.name << " over the " << input.name;
    }
  }
}

TEST_F(PassTest, PixelLookCellsAlignToTheBlockCorner) {
  setInput(gradient);
  background(1);
  // Size 70: cell 10 pixels; block from 13 to 83 (x) and -3 to 67 (y).
  probe.stagedElements = {block(3, 70.0f)};
  auto px = frame();
  for (int y = 17; y < 57; ++y)
    for (int x = 13; x < 83; ++x) {
      // Same cell as its left neighbour unless x is on a cell boundary 13 + 10k.
      if (x == 13 || (x - 13) % 10 == 0) continue;
      ASSERT_NEAR(at(px, x, y)[0], at(px, x - 1, y)[0], 1) << x << "," << y;
    }
  // Adjacent cells differ along the gradient.
  EXPECT_GT(std::abs(at(px, 24, 30)[0] - at(px, 22, 30)[0]), 5);
  // A 14-pixel block gets 2-pixel cells: pairs of columns repeat.
  probe.stagedElements = {block(3, 14.0f)};
  px = frame();
  for (int x = 41; x < 55; x += 2) EXPECT_NEAR(at(px, x, 30)[0], at(px, x + 1, 30)[0], 1) << x;
}

TEST_F(PassTest, PlainKeepsAKeyedInputsAlphaOtherLooksAreOpaque) {
  setInput([](int x, int y) { return Rgba{0.9f, 0.5f, 0.1f, (x + y) % 2 ? 0.5f : 0.5f}; });
  background(0);  // over the (half transparent) input
  probe.stagedElements = {block(7)};
  auto plain = frame();
  probe.stagedElements = {block(2)};
  auto invert = frame();
  // Plain: 0.5 block alpha over 0.5 background alpha -> 0.75; Invert: opaque.
  EXPECT_NEAR(at(plain, 48, 32)[3], 191, 2);
  EXPECT_EQ(at(invert, 48, 32)[3], 255);
  EXPECT_NEAR(at(plain, 2, 2)[3], 128, 1);  // the background keeps the input alpha
}

TEST_F(PassTest, DimBoxDrawsAsPlainUnderBlocksOnly) {
  setInput(gradient);
  background(2);
  probe.stagedElements = {block(6)};
  auto dim = frame();
  probe.stagedElements = {block(7)};
  auto plain = frame();
  EXPECT_EQ(dim, plain);
  background(1);
  probe.stagedElements = {block(6)};
  auto dimOverBlack = frame();
  EXPECT_NE(dimOverBlack, plain);
}

// ---- edge and opacity ---------------------------------------------------------------

TEST_F(PassTest, EdgeHairline) {
  setInput([](int, int) { return Rgba{0.0f, 0.0f, 0.0f, 1.0f}; });
  background(1);
  probe.stagedElements = {block(7)};  // black block: only the hairline is bright
  probe.set("Block Edge", 0.0f);
  auto off = frame();
  probe.set("Block Edge", 1.0f);
  auto on = frame();
  // Block spans x 28..68: the first column inside is at distance 0.5 -> full strength 0.7.
  EXPECT_EQ(at(off, 28, 32)[0], 0);
  EXPECT_NEAR(at(on, 28, 32)[0], 0.7f * 255, 3);
  EXPECT_NEAR(at(on, 67, 32)[0], 0.7f * 255, 3);
  EXPECT_NEAR(at(on, 48, 12)[1], 0.7f * 255, 3);  // top row: the hairline goes over the scan lines
  // Two pixels in (distance 2.5): no hairline.
  EXPECT_EQ(at(on, 31, 32)[0], 0);
  EXPECT_EQ(at(on, 48, 32)[0], 0);
}

TEST_F(PassTest, OpacityZeroHidesBlocksButNotTheBackground) {
  setInput(gradient);
  background(3);
  probe.set("Opacity", 0.0f);
  probe.stagedElements = {block(2)};
  auto px = frame();
  probe.stagedElements.clear();
  auto bare = frame();
  EXPECT_EQ(px, bare);
  EXPECT_GT(at(px, 48, 32)[0], 0);
}

// ---- draws and copies ---------------------------------------------------------------

TEST_F(PassTest, BlocksGoOutInOneInstancedDraw) {
  setInput(gradient);
  probe.stagedElements.clear();
  for (int i = 0; i < 20; ++i) probe.stagedElements.push_back(block(i % 8, 10.0f + i));
  static int draws = 0;
  static PFNGLDRAWARRAYSINSTANCEDPROC real = nullptr;
  real = __glewDrawArraysInstanced;
  draws = 0;
  __glewDrawArraysInstanced = [](GLenum m, GLint f, GLsizei c, GLsizei n) {
    ++draws;
    real(m, f, c, n);
  };
  frame();
  __glewDrawArraysInstanced = real;
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(probe.scratch().blockInstances.size(), 20u * 12u);
}

// "Over Input" as a framebuffer copy: wherever the copy is taken it gives the shader's
// pixels bit for bit (the input itself), padded textures and an output area inside a
// larger framebuffer included; where it cannot (another format, another size, a host
// whose declared allocation is not the texture's) it declines and the shader draws.
// Either way the frame's framebuffer is bound for reading afterwards, as before it.
TEST_F(PassTest, OverInputCopyGivesTheShadersPixelsOrDeclines) {
  struct Case {
    const char* what;
    int inW, inH, hwW, hwH;   // input: used and allocated size
    int declaredHwW;          // allocated width the host declares (0: the true one)
    GLenum inputFormat, targetFormat;
    int vx, vy;               // output area inside a target grown by 2 vx, 2 vy
    bool copies;
  } cases[] = {
      {"exact size", W, H, W, H, 0, GL_RGBA8, GL_RGBA8, 0, 0, true},
      {"padded to powers of two", W, H, 128, 128, 0, GL_RGBA8, GL_RGBA8, 0, 0, true},
      {"padded by odd amounts", W, H, W + 37, H + 11, 0, GL_RGBA8, GL_RGBA8, 0, 0, true},
      {"output area offset in a larger framebuffer", W, H, W + 3, H, 0, GL_RGBA8, GL_RGBA8, 5, 7, true},
      {"sRGB input", W, H, W, H, 0, GL_SRGB8_ALPHA8, GL_RGBA8, 0, 0, false},
      {"sRGB target", W, H, W, H, 0, GL_RGBA8, GL_SRGB8_ALPHA8, 0, 0, false},
      {"input smaller than the output", W / 2, H, W / 2, H, 0, GL_RGBA8, GL_RGBA8, 0, 0, false},
      {"declared allocation not the texture's", W, H, 128, H, 256, GL_RGBA8, GL_RGBA8, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Premultiplied noise with every alpha, junk beyond the used part.
    std::vector<uint8_t> px(static_cast<size_t>(c.inW) * c.inH * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      const uint32_t h = fx::lowbias32(static_cast<uint32_t>(i) * 2654435761u);
      const uint8_t a = static_cast<uint8_t>(h >> 24);
      for (int ch = 0; ch < 3; ++ch) px[i + ch] = static_cast<uint8_t>(((h >> (8 * ch)) & 255u) * a / 255u);
      px[i + 3] = a;
    }
    hostkit::InputTexture tex;
    tex.upload(px.data(), static_cast<uint32_t>(c.inW), static_cast<uint32_t>(c.inH), static_cast<uint32_t>(c.hwW),
               static_cast<uint32_t>(c.hwH), c.inputFormat);
    hostkit::OutputTarget target;
    ASSERT_TRUE(target.ensure(W + 2 * c.vx, H + 2 * c.vy, c.targetFormat));
    FFGLViewportStruct vp{static_cast<uint32_t>(c.vx), static_cast<uint32_t>(c.vy), W, H};
    ASSERT_EQ(probe.Resize(&vp), FF_SUCCESS);
    background(0);
    FFGLTextureStruct rec = tex.record();
    if (c.declaredHwW) rec.HardwareWidth = static_cast<uint32_t>(c.declaredHwW);
    FFGLTextureStruct* list[1] = {&rec};
    ProcessOpenGLStruct f{1u, list, target.fbo};
    std::vector<uint8_t> shaded, copied, before;
    using testsupport::BackgroundPath;
    for (BackgroundPath path : {BackgroundPath::ShaderOnly, BackgroundPath::CopyOnly}) {
      probe.backgroundPath = path;
      target.clear(0.3f, 0.6f, 0.9f, 1.0f);
      before = target.read();
      ASSERT_EQ(probe.ProcessOpenGL(&f), FF_SUCCESS);
      (path == BackgroundPath::ShaderOnly ? shaded : copied) = target.read();
    }
    probe.backgroundPath = BackgroundPath::Either;
    EXPECT_EQ(probe.copied, c.copies);
    EXPECT_EQ(probe.readFramebufferAfterCopy, static_cast<GLint>(target.fbo))
        << "the copy left another read framebuffer bound than the frame's own";
    if (c.copies) {
      EXPECT_TRUE(copied == shaded) << "the copy differs from the shader's picture";
      // And both are the input, with the rest of the framebuffer untouched.
      const int tw = W + 2 * c.vx;
      int wrong = 0;
      for (int y = 0; y < H + 2 * c.vy; ++y)
        for (int x = 0; x < tw; ++x) {
          const uint8_t* p = &copied[(static_cast<size_t>(y) * tw + x) * 4];
          const int ix = x - c.vx, iy = y - c.vy;  // rows count from the top; the area sits vy above the bottom
          const bool inside = ix >= 0 && ix < W && y >= c.vy && y < c.vy + H;
          const uint8_t* want = inside ? &px[(static_cast<size_t>(iy) * c.inW + ix) * 4]
                                       : &before[(static_cast<size_t>(y) * tw + x) * 4];
          wrong += std::equal(p, p + 4, want) ? 0 : 1;
        }
      EXPECT_EQ(wrong, 0) << "pixels that are neither the input nor the untouched framebuffer";
    }
    tex.release();
    target.release();
  }
  FFGLViewportStruct vp{0, 0, W, H};
  probe.Resize(&vp);
}

}  // namespace

// ---- the reference program ----------------------------------------------------------

// The block program reads the input only at the points its look needs. The reference
// below is the straightforward program it replaced: every look in its own branch, each
// reading the input itself. Both draw the same blocks over the same input and must give
// the same bytes: each look alone, and all of them in one draw, overlapping, where the
// rasteriser shades fragments of different looks side by side.
const char* const kEveryLookReadsItselfFS = R"(
uniform vec2 uRes;
uniform sampler2D uIn;
uniform vec2 uMaxUV;
uniform vec3 uAccent;
in vec2 vPix;
flat in vec4 fRect;
flat in vec4 fP;
flat in vec4 fQ;
out vec4 oColor;
vec4 inAt(vec2 pix) {
  vec2 uv = clamp(vec2(pix.x / uRes.x, 1.0 - pix.y / uRes.y), 0.0, 1.0);
  vec4 c = texture(uIn, uv * uMaxUV);
  return vec4(c.a > 1e-4 ? c.rgb / c.a : vec3(0.0), c.a);
}
void main() {
  vec2 p = vPix;
  int mode = int(fP.x + 0.5);
  float a = fQ.x;
  vec4 c;
  if (mode == 0) {
    c = inAt(p);
    vec3 r = 1.0 - exp(-c.rgb * 3.2 * vec3(1.2, 1.0, 0.7));
    c.rgb = mix(r, r * mix(vec3(1.0), uAccent * 1.6, 0.35), 0.5) + 0.06;
    c.a = 1.0;
  } else if (mode == 1) {
    c = inAt(p + fP.zw);
    c.a = 1.0;
  } else if (mode == 2) {
    c = inAt(p);
    c.rgb = 1.0 - c.rgb;
    c.a = 1.0;
  } else if (mode == 3) {
    float cs = max(2.0, fQ.z);
    c = inAt((floor((p - fRect.xy) / cs) + 0.5) * cs + fRect.xy);
    c.rgb *= 1.15;
    c.a = 1.0;
  } else if (mode == 4) {
    c = inAt(p);
    float l = smoothstep(0.15, 0.85, dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)));
    c.rgb = l * mix(vec3(1.0), uAccent, 0.25);
    c.a = 1.0;
  } else if (mode == 5) {
    vec2 o = fP.zw * 0.12;
    c = vec4(inAt(p + o).r, inAt(p).g, inAt(p - o).b, 1.0);
    c.rgb *= 1.1;
  } else if (mode == 6) {
    c = inAt(p);
    c.rgb = mix(vec3(0.32, 0.33, 0.36), c.rgb, 0.25);
    a *= 0.55;
    c.a = 1.0;
  } else {
    c = inAt(p);
  }
  c.rgb *= 0.94 + 0.06 * step(0.5, fract(p.y * 0.5));
  if (fQ.y > 0.0) {
    vec2 d = min(p - fRect.xy, fRect.zw - p);
    float e = 1.0 - smoothstep(0.6, 1.6, min(d.x, d.y));
    c.rgb = mix(c.rgb, vec3(1.0), e * 0.7 * fQ.y);
  }
  a *= c.a;
  oColor = vec4(clamp(c.rgb, 0.0, 1.0) * a, a);
}
)";

TEST_F(PassTest, BlockLooksDrawWhatEveryLookReadingItselfDraws) {
  const char* const lookNames[8] = {"Burn", "Shift", "Invert", "Pixel", "Mono", "RGB Split", "Dim Box", "Plain"};
  // Keyed noise: every alpha, transparent texels included.
  setInput([](int x, int y) {
    const uint32_t h = fx::lowbias32(static_cast<uint32_t>(y * W + x) * 2654435761u);
    const float a = (h >> 24) < 24 ? 0.0f : static_cast<float>(h >> 24) / 255.0f;
    return Rgba{(h & 255u) / 255.0f, ((h >> 8) & 255u) / 255.0f, ((h >> 16) & 255u) / 255.0f, a};
  });
  // One block per look, spread over the frame and overlapping; the shift offsets reach
  // beyond the frame so the clamp at the edge is read too.
  auto scattered = [](int look, int slot) {
    Element e = block(look, 23.0f + 6.0f * slot, -60.0f + 17.0f * slot, 41.0f - 13.0f * slot);
    e.offsetX = -36.0f + 10.5f * slot;
    e.offsetY = (slot % 2 ? -11.0f : 9.0f) + 0.25f * slot;
    return e;
  };
  struct Case {
    std::string what;
    std::vector<Element> blocks;
  };
  std::vector<Case> cases;
  for (int look = 0; look < 8; ++look) cases.push_back({lookNames[look], {scattered(look, look)}});
  std::vector<Element> all;
  for (int look = 0; look < 8; ++look) all.push_back(scattered(look, (look * 3) % 8));
  cases.push_back({"all eight looks in one draw", all});

  const std::string prelude = std::string("#version 410 core\n") + fx::kGlslPrelude;
  for (int background : {0, 1})
    for (bool edge : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (edge ? ", edge hairline" : "") + (background ? ", over black" : ", over the input"));
        probe.set("Background", static_cast<float>(background));
        probe.set("Block Edge", edge ? 1.0f : 0.0f);
        probe.stagedElements = {};
        const auto bare = frame();
        probe.stagedElements = c.blocks;
        const auto production = frame();
        ASSERT_NE(production, bare) << "the blocks drew nothing over the background";
        ASSERT_TRUE(probe.buildBlocksProgram(prelude + kEveryLookReadsItselfFS, "every-look-reads-itself"));
        const auto reference = frame();
        ASSERT_TRUE(probe.buildBlocksProgram(shaders::blocksFragmentSource(), "glyphbox-blocks"));
        size_t differ = 0;
        int firstX = -1, firstY = -1;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            if (!std::equal(at(production, x, y), at(production, x, y) + 4, at(reference, x, y))) {
              if (differ++ == 0) firstX = x, firstY = y;
            }
        EXPECT_EQ(differ, 0u) << "pixels where the block program differs from every look reading itself, first at "
                              << firstX << "," << firstY;
      }
}
