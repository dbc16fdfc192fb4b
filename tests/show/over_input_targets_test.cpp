// "Over Input" on whatever the host hands over: inputs whose width, height or
// allocation differ from the output, in every combination, onto single-sampled RGBA8,
// sRGB, odd-sized and multisampled host framebuffers. The frame takes a framebuffer
// copy instead of the shader only where the copy gives the shader's pixels; whichever
// it takes, the picture must be the shader's, byte for byte. A multisampled target
// cannot take a copy from a single-sampled texture at all, and must still get the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fx/hash.h"
#include "support/effect_probe.h"

namespace {

using testsupport::BackgroundPath;

struct InputShape {
  const char* what;
  int dw, dh;      // used size minus the output's
  int padW, padH;  // allocation beyond the used size
};

struct TargetShape {
  const char* what;
  int w, h;  // output size
  GLenum format;
  int samples;
};

// Premultiplied noise with every alpha.
std::vector<uint8_t> noise(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint32_t v = fx::lowbias32(static_cast<uint32_t>(i) * 2654435761u + 17u);
    const uint8_t a = static_cast<uint8_t>(v >> 24);
    for (int ch = 0; ch < 3; ++ch) px[i + ch] = static_cast<uint8_t>(((v >> (8 * ch)) & 255u) * a / 255u);
    px[i + 3] = a;
  }
  return px;
}

class OverInputTargetsTest : public testsupport::EffectTest {
 protected:
  void TearDown() override {
    probe.stop();
    EffectTest::TearDown();
  }

  // One frame of the background pass alone over `input` into `target`, by `path`.
  std::vector<uint8_t> frame(hostkit::InputTexture& input, hostkit::OutputTarget& target, BackgroundPath path) {
    probe.backgroundPath = path;
    target.clear(0.3f, 0.6f, 0.9f, 1.0f);
    FFGLTextureStruct rec = input.record();
    FFGLTextureStruct* list[1] = {&rec};
    ProcessOpenGLStruct f{1u, list, target.fbo};
    EXPECT_EQ(probe.ProcessOpenGL(&f), FF_SUCCESS);
    return target.read();
  }

  testsupport::GlyphboxProbe probe;
};

TEST_F(OverInputTargetsTest, EveryInputAndTargetCombinationGivesTheShadersPicture) {
  const InputShape inputs[] = {
      {"same size", 0, 0, 0, 0},
      {"same size, padded", 0, 0, 21, 9},
      {"narrower", -24, 0, 0, 0},
      {"shorter", 0, -16, 0, 0},
      {"shorter, padded to the output's height", 0, -16, 0, 16},
      {"narrower and shorter", -24, -16, 0, 0},
      {"wider", 30, 0, 0, 0},
      {"taller", 0, 12, 0, 0},
      {"wider and taller, padded", 30, 12, 3, 5},
  };
  const TargetShape targets[] = {
      {"RGBA8", 96, 64, GL_RGBA8, 0},
      {"sRGB", 96, 64, GL_SRGB8_ALPHA8, 0},
      {"odd-sized RGBA8", 97, 61, GL_RGBA8, 0},
      {"4x multisampled RGBA8", 96, 64, GL_RGBA8, 4},
      {"odd-sized 4x multisampled sRGB", 83, 47, GL_SRGB8_ALPHA8, 4},
  };
  int copies = 0;
  for (const TargetShape& t : targets) {
    ASSERT_TRUE(probe.start(t.w, t.h)) << t.what;
    probe.passes = testsupport::kBackgroundPass;
    probe.set("Background", 0.0f);  // "Over Input"
    hostkit::OutputTarget target;
    ASSERT_TRUE(target.ensure(t.w, t.h, t.format, false, t.samples)) << t.what;
    for (const InputShape& in : inputs) {
      SCOPED_TRACE(std::string(in.what) + " input onto a " + t.what + " target");
      const int iw = t.w + in.dw, ih = t.h + in.dh;
      const std::vector<uint8_t> px = noise(iw, ih);
      hostkit::InputTexture input;
      input.upload(px.data(), static_cast<uint32_t>(iw), static_cast<uint32_t>(ih), static_cast<uint32_t>(iw + in.padW),
                   static_cast<uint32_t>(ih + in.padH));
      const std::vector<uint8_t> shaded = frame(input, target, BackgroundPath::ShaderOnly);
      const std::vector<uint8_t> either = frame(input, target, BackgroundPath::Either);
      EXPECT_TRUE(either == shaded) << "the frame's picture is not the shader's";
      frame(input, target, BackgroundPath::CopyOnly);
      copies += probe.copied;
      const bool copyGivesTheShadersPixels =
          in.dw == 0 && in.dh == 0 && t.format == GL_RGBA8 && t.samples == 0;
      EXPECT_EQ(probe.copied, copyGivesTheShadersPixels) << "the copy was taken where it should not, or not taken";
      // Over Input of an input of the output's size is the input, on every target that
      // stores its bytes as they are.
      if (in.dw == 0 && in.dh == 0 && t.format == GL_RGBA8) {
        EXPECT_TRUE(either == px) << "the output is not the input";
      }
      input.release();
    }
    target.release();
    probe.stop();
  }
  EXPECT_GT(copies, 0);
}

}  // namespace
