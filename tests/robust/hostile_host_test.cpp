// Hostile hosts: GL state left behind by the host must neither change a frame nor be
// lost. For every entry of hostkit's table (one piece of state set before every call)
// the frames are bit for bit a careful host's, no GL error is raised, a frame leaves
// GL's default behind (what the ABI promises the host), and instantiation and
// de-instantiation leave the host's own state where it was. Also: an sRGB input
// texture, and a host viewport with an offset inside a larger framebuffer.
// In-process plugin with a stepped clock, so two renders of the same frames match.
#include <algorithm>
#include <cmath>

#include "hostkit/hostile_state.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

namespace {

using hostkit::HostileState;

constexpr int W = 256, H = 144;
constexpr int kFrames = 10;
constexpr int kClipFrames = 40;

std::string describe(const std::vector<GLint>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "}";
}

size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    if (!std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i)) ++n;
  return n;
}

class HostileHostTest : public testsupport::InProcessPluginTest {
 protected:
  void TearDown() override {
    input.release();
    if (host) {
      host->hostile = nullptr;
      host->releaseHostileObjects();
    }
    InProcessPluginTest::TearDown();
  }

  // The host's output for an entry: sRGB colour when the entry needs it; always with a
  // depth-stencil buffer, so that depth and stencil tests left on have something to do.
  void useTarget(bool srgb) { ASSERT_TRUE(output.ensure(W, H, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, true)); }

  void uploadFrame(int i) {
    const testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, kClipFrames);
    input.upload(f.pixels.data(), W, H);
  }

  // kFrames frames of a careful host into the current target, cleared before each.
  std::vector<std::vector<uint8_t>> carefulFrames() {
    std::vector<std::vector<uint8_t>> frames;
    setClock(0.0);
    FFInstanceID inst = host->instantiate(W, H);
    EXPECT_NE(inst, nullptr);
    if (!inst) return frames;
    for (int i = 0; i < kFrames; ++i) {
      uploadFrame(i);
      output.clear(0.0f, 0.0f, 0.0f, 0.0f);
      EXPECT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      frames.push_back(output.read());
      advanceClock(1.0 / 30.0);
    }
    EXPECT_TRUE(host->deinstantiate(inst));
    return frames;
  }

  hostkit::InputTexture input;
};

TEST_F(HostileHostTest, EveryLeftoverStateGivesTheCarefulHostsFramesAndTheHostKeepsItsOwn) {
  const std::vector<HostileState>& table = hostkit::hostileStates();
  std::vector<std::vector<uint8_t>> careful[2];  // RGBA8 and sRGB targets
  for (int srgb = 0; srgb < 2; ++srgb) {
    ASSERT_NO_FATAL_FAILURE(useTarget(srgb != 0));
    careful[srgb] = carefulFrames();
    ASSERT_EQ(careful[srgb].size(), static_cast<size_t>(kFrames));
  }
  // The reference has something drawn over the input, so every pass is exercised.
  const testsupport::SceneFrame last = testsupport::movingSubjectFrame(W, H, kFrames - 1, kClipFrames);
  ASSERT_GT(differingPixels(careful[0].back(), last.pixels), 2000u) << "nothing drawn over the input";

  for (const HostileState& entry : table) {
    SCOPED_TRACE(entry.name);
    ASSERT_NO_FATAL_FAILURE(useTarget(entry.needsSrgbTarget));
    // The host's value, and GL's default, as a careful host leaves it around our calls.
    glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
    glViewport(0, 0, W, H);
    entry.leave(host->hostileObjects, W, H);
    const std::vector<GLint> hostValue = entry.probe();
    entry.undo(host->hostileObjects, W, H);
    const std::vector<GLint> defaultValue = entry.probe();
    ASSERT_NE(hostValue, defaultValue) << "the entry changes nothing";
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the entry itself is not valid GL";

    host->hostile = &entry;
    setClock(0.0);
    FFInstanceID inst = host->instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(entry.probe(), hostValue) << "after instantiation: " << describe(entry.probe());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "instantiation";
    entry.undo(host->hostileObjects, W, H);

    for (int i = 0; i < kFrames; ++i) {
      uploadFrame(i);
      // Cleared to transparent, so that a channel left unwritten shows.
      output.clear(0.0f, 0.0f, 0.0f, 0.0f);
      ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      EXPECT_EQ(entry.probe(), defaultValue) << "after frame " << i << ": " << describe(entry.probe());
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << i;
      entry.undo(host->hostileObjects, W, H);
      const std::vector<uint8_t> px = output.read();
      EXPECT_TRUE(px == careful[entry.needsSrgbTarget ? 1 : 0][static_cast<size_t>(i)])
          << "frame " << i << ": " << differingPixels(px, careful[entry.needsSrgbTarget ? 1 : 0][static_cast<size_t>(i)])
          << " pixels differ from the careful host's";
      advanceClock(1.0 / 30.0);
    }

    EXPECT_TRUE(host->deinstantiate(inst));
    EXPECT_EQ(entry.probe(), hostValue) << "after de-instantiation: " << describe(entry.probe());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "de-instantiation";
    entry.undo(host->hostileObjects, W, H);
    host->hostile = nullptr;
    EXPECT_TRUE(hostkit::loggedLines().empty()) << hostkit::loggedLines().front();
    hostkit::clearLog();
  }
}

// A host that caches its GL state and restores it only around frames (one of the
// hosts seen in the field): everything it has bound at once must survive an
// instantiation and a de-instantiation untouched.
TEST_F(HostileHostTest, AllOfTheHostsStateSurvivesInstantiationAndDeinstantiation) {
  const std::vector<HostileState>& table = hostkit::hostileStates();
  ASSERT_NO_FATAL_FAILURE(useTarget(false));
  glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
  for (const HostileState& entry : table) entry.leave(host->hostileObjects, W, H);
  std::vector<std::vector<GLint>> hostValues;
  for (const HostileState& entry : table) hostValues.push_back(entry.probe());
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  FFInstanceID inst = host->instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(table[i].probe(), hostValues[i]) << "after instantiation: " << table[i].name;
  EXPECT_TRUE(host->deinstantiate(inst));
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(table[i].probe(), hostValues[i]) << "after de-instantiation: " << table[i].name;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(hostkit::loggedLines().empty()) << hostkit::loggedLines().front();
  for (auto it = table.rbegin(); it != table.rend(); ++it) it->undo(host->hostileObjects, W, H);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// sRGB decoding of one 8-bit channel, as GL samples an sRGB texture.
double srgbToLinear(uint8_t c) {
  const double x = c / 255.0;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// A host that hands over its picture as an sRGB texture gets the colours that texture
// holds as GL reads it (decoded), written into its framebuffer without conversion,
// and the effect works on it as on any picture.
TEST_F(HostileHostTest, SrgbInputTextureIsReadAsGlDecodesIt) {
  ASSERT_NO_FATAL_FAILURE(useTarget(false));
  const testsupport::SceneFrame picture = testsupport::movingSubjectFrame(W, H, 12, kClipFrames);
  input.upload(picture.pixels.data(), W, H, 0, 0, GL_SRGB8_ALPHA8);

  // Nothing drawn over the input: the frame is the decoded picture.
  setClock(0.0);
  FFInstanceID bare = host->instantiate(W, H);
  ASSERT_NE(bare, nullptr);
  for (const char* kind : {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"})
    ASSERT_TRUE(host->setFloat(bare, static_cast<uint32_t>(host->findParameter(kind)), 0.0f)) << kind;
  std::vector<uint8_t> bareFrame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(host->process(bare, &input, output), FF_SUCCESS);
    advanceClock(1.0 / 30.0);
  }
  bareFrame = output.read();
  ASSERT_TRUE(host->deinstantiate(bare));
  int worst = 0;
  for (size_t i = 0; i < bareFrame.size(); ++i) {
    const int want = (i % 4 == 3) ? picture.pixels[i]
                                  : static_cast<int>(std::lround(255.0 * srgbToLinear(picture.pixels[i])));
    worst = std::max(worst, std::abs(bareFrame[i] - want));
  }
  EXPECT_LE(worst, 1) << "the output is not the picture as GL reads the host's texture";

  // With every element kind: the subject is found and drawn on, without a GL error.
  setClock(0.0);
  FFInstanceID full = host->instantiate(W, H);
  ASSERT_NE(full, nullptr);
  ASSERT_TRUE(host->setFloat(full, static_cast<uint32_t>(host->findParameter("Detect")), 2.0f));  // "Bright"
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(host->process(full, &input, output), FF_SUCCESS);
    advanceClock(1.0 / 30.0);
  }
  const std::vector<uint8_t> fullFrame = output.read();
  ASSERT_TRUE(host->deinstantiate(full));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(hostkit::loggedLines().empty()) << hostkit::loggedLines().front();
  // Where elements were drawn, near the subject and not far from it.
  size_t near = 0, far = 0;
  const int margin = H / 5;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t p = (static_cast<size_t>(y) * W + x) * 4;
      if (std::equal(fullFrame.begin() + p, fullFrame.begin() + p + 4, bareFrame.begin() + p)) continue;
      const bool isNear = x >= picture.subjectX0 - margin && x < picture.subjectX1 + margin &&
                          y >= picture.subjectY0 - margin && y < picture.subjectY1 + margin;
      (isNear ? near : far) += 1;
    }
  EXPECT_GT(near, 500u) << "nothing drawn on the subject";
  EXPECT_LT(far, near / 4) << "elements away from the subject";
}

// A host that gives the plugin an area inside a larger framebuffer (viewport with an
// offset) gets the frame a host with a framebuffer of that size gets, in that area,
// and nothing outside it is touched. Not bit for bit: the offset changes the float
// rounding of window coordinates, so a few antialiased edge pixels move by a few steps
// (measured: at most 7 of 36,864 pixels, by at most 4, on glyph edges, where a glyph's
// quad is small and one step of the atlas coordinate is worth two levels); a frame drawn
// one pixel off or scaled would differ almost everywhere.
TEST_F(HostileHostTest, ViewportWithAnOffsetGetsTheSameFrameAndNothingOutsideIt) {
  constexpr int kX = 24, kY = 16, kOuterW = W + 56, kOuterH = H + 40;
  ASSERT_NO_FATAL_FAILURE(useTarget(false));
  const std::vector<std::vector<uint8_t>> careful = carefulFrames();
  ASSERT_EQ(careful.size(), static_cast<size_t>(kFrames));

  ASSERT_TRUE(output.ensure(kOuterW, kOuterH));
  const FFGLViewportStruct area{kX, kY, W, H};
  setClock(0.0);
  FFInstanceID inst = host->instantiate(area);
  ASSERT_NE(inst, nullptr);
  const uint8_t marker[4] = {51, 102, 153, 255};
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    output.clear(marker[0] / 255.0f, marker[1] / 255.0f, marker[2] / 255.0f, 1.0f);
    uploadFrame(i);
    ASSERT_EQ(host->process(inst, &input, output, &area), FF_SUCCESS);
    advanceClock(1.0 / 30.0);
    const std::vector<uint8_t> px = output.read();  // row 0 at the top
    // GL rows kY .. kY + H - 1 (from the bottom) are these rows from the top:
    const int top = kOuterH - kY - H;
    size_t inside = 0, outside = 0;
    int worst = 0;
    for (int y = 0; y < kOuterH; ++y)
      for (int x = 0; x < kOuterW; ++x) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * kOuterW + x) * 4];
        const bool in = x >= kX && x < kX + W && y >= top && y < top + H;
        const uint8_t* want =
            in ? &careful[static_cast<size_t>(i)][(static_cast<size_t>(y - top) * W + (x - kX)) * 4] : marker;
        if (std::equal(p, p + 4, want)) continue;
        ++(in ? inside : outside);
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - want[c]));
      }
    EXPECT_LE(inside, static_cast<size_t>(W * H / 1000)) << "pixels of the area differ from the careful host's frame";
    EXPECT_LE(worst, 6) << "largest difference in a channel";
    EXPECT_EQ(outside, 0u) << "pixels outside the area were touched";
  }
  EXPECT_TRUE(host->deinstantiate(inst));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
