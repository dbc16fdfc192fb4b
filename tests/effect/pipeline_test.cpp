// The effect end to end: frames through plugMain, with the plugin linked in-process
// and a clock stepping exactly 1/30 s per frame, so renders are reproducible.
#include <cmath>

#include "effect/glyphbox.h"
#include "fx/clock.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

using namespace glyphbox;

namespace {

using testsupport::InProcessPluginTest;

constexpr int W = 320, H = 180;

class PipelineTest : public InProcessPluginTest {
 protected:
  // A parameter value a host sends before the given frame.
  struct ParamChange {
    int frame;
    const char* name;
    float value;
  };
  void set(FFInstanceID inst, const char* name, float value) {
    const int index = host->findParameter(name);
    ASSERT_GE(index, 0) << name;
    EXPECT_TRUE(host->setFloat(inst, static_cast<uint32_t>(index), value)) << name;
  }
  // Renders `frames` frames of the moving-subject clip, following the script of
  // parameter changes when one is given; returns the last output and the last input
  // frame.
  std::vector<uint8_t> run(FFInstanceID inst, int frames, int clipFrames, testsupport::SceneFrame* lastInput = nullptr,
                           const std::vector<float>* phases = nullptr, const std::vector<ParamChange>* script = nullptr) {
    std::vector<uint8_t> px;
    for (int i = 0; i < frames; ++i) {
      if (script)
        for (const ParamChange& c : *script)
          if (c.frame == i) set(inst, c.name, c.value);
      testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, clipFrames);
      input.upload(f.pixels.data(), W, H);
      if (phases) host->setBeat(inst, 120.0f, (*phases)[static_cast<size_t>(i) % phases->size()]);
      EXPECT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      advanceClock(1.0 / 30.0);
      if (i == frames - 1) {
        px = output.read();
        if (lastInput) *lastInput = f;
      }
    }
    return px;
  }
  void TearDown() override {
    input.release();
    InProcessPluginTest::TearDown();
  }
  hostkit::InputTexture input;
};

TEST_F(PipelineTest, BlocksFollowTheMovingSubject) {
  FFInstanceID inst = instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  // "Bright": the subject is the only part brighter than the threshold. (Motion also
  // finds it, but keeps a ghost where the learned background still holds it.)
  set(inst, "Detect", 2.0f);
  testsupport::SceneFrame last;
  auto px = run(inst, 45, 90, &last);
  // Where the output differs from the input, it is near the subject.
  int near = 0, far = 0;
  const int margin = H / 5;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* o = &px[(static_cast<size_t>(y) * W + x) * 4];
      const uint8_t* in = &last.pixels[(static_cast<size_t>(y) * W + x) * 4];
      const int diff = std::abs(o[0] - in[0]) + std::abs(o[1] - in[1]) + std::abs(o[2] - in[2]);
      if (diff < 24) continue;
      const bool isNear = x >= last.subjectX0 - margin && x < last.subjectX1 + margin && y >= last.subjectY0 - margin &&
                          y < last.subjectY1 + margin;
      (isNear ? near : far) += 1;
    }
  EXPECT_GT(near, 300) << "no blocks on the subject";
  EXPECT_LT(far, near / 5) << "blocks away from the subject";
}

TEST_F(PipelineTest, SameFramesGiveTheSamePictureAcrossInstances) {
  const std::vector<float> phases = {0.0f, 0.1f, 0.3f, 0.55f, 0.8f, 0.05f};
  FFInstanceID a = instantiate(W, H);
  ASSERT_NE(a, nullptr);
  set(a, "Burst", 0.0f);
  auto first = run(a, 30, 60, nullptr, &phases);
  setClock(0.0);
  FFInstanceID b = instantiate(W, H);
  ASSERT_NE(b, nullptr);
  auto second = run(b, 30, 60, nullptr, &phases);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_TRUE(first == second) << "two renders of the same frames differ";
}

// Parameter changes and a burst at fixed frames are part of what must repeat: two
// instances following the same script render the same picture.
TEST_F(PipelineTest, SameScriptOfParameterChangesGivesTheSamePicture) {
  const std::vector<float> phases = {0.0f, 0.1f, 0.3f, 0.55f, 0.8f, 0.05f};
  // The background goes back to "Over Input" before the end, so what the script leaves
  // in the last frame is the population.
  const std::vector<ParamChange> script = {
      {6, "Style", 1.0f},  {6, "Background", 3.0f},  // "Blocks", "Darken"
      {11, "Burst", 1.0f}, {12, "Burst", 0.0f},      // pressed for one frame
      {16, "Style", 4.0f}, {16, "Background", 0.0f},  // "Network", "Over Input"
      {21, "Burst", 1.0f}, {22, "Burst", 0.0f},
      {24, "Style", 1.0f},
  };
  std::vector<std::vector<uint8_t>> scripted;
  for (int copy = 0; copy < 2; ++copy) {
    setClock(0.0);
    FFInstanceID inst = instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    scripted.push_back(run(inst, 30, 60, nullptr, &phases, &script));
  }
  ASSERT_FALSE(scripted[0].empty());
  EXPECT_TRUE(scripted[0] == scripted[1]) << "two renders of the same script differ";

  setClock(0.0);
  FFInstanceID plain = instantiate(W, H);
  ASSERT_NE(plain, nullptr);
  auto unscripted = run(plain, 30, 60, nullptr, &phases);
  ASSERT_EQ(unscripted.size(), scripted[0].size());
  EXPECT_FALSE(unscripted == scripted[0]) << "the script did not change the picture";
}

TEST_F(PipelineTest, NoInputDrawsOpaqueBlack) {
  FFInstanceID inst = instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(host->process(inst, nullptr, output), FF_SUCCESS);
  auto px = output.read();
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i] | px[i + 1] | px[i + 2], 0);
    ASSERT_EQ(px[i + 3], 255);
  }
}

// What the host's "Background" and "Opacity" do to a frame: with every element kind at 0
// the background alone is left, and "Opacity" 0 leaves the same picture however many
// elements live.
TEST_F(PipelineTest, BackgroundAndOpacityParametersShapeTheFrame) {
  const char* const kinds[] = {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"};
  struct Case {
    float background;
    const char* what;
  } cases[] = {{0.0f, "Over Input"}, {1.0f, "Over Black"}, {2.0f, "Blocks Only"}, {3.0f, "Darken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setClock(0.0);
    FFInstanceID inst = instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    for (const char* k : kinds) ASSERT_TRUE(host->setFloat(inst, uint32_t(host->findParameter(k)), 0.0f));
    ASSERT_TRUE(host->setFloat(inst, uint32_t(host->findParameter("Background")), c.background));
    testsupport::SceneFrame in;
    const std::vector<uint8_t> px = run(inst, 12, 24, &in);
    int worst = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      for (int ch = 0; ch < 4; ++ch) {
        int want = in.pixels[i + ch];
        if (c.background == 1.0f || c.background == 2.0f) want = ch == 3 ? 255 : 0;
        if (c.background == 3.0f && ch < 3) want = static_cast<int>(std::lround(0.45 * want));
        worst = std::max(worst, std::abs(px[i + ch] - want));
      }
    EXPECT_LE(worst, 1);
  }

  // "Opacity" 0 with the default population: the input comes back untouched.
  setClock(0.0);
  FFInstanceID inst = instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  ASSERT_TRUE(host->setFloat(inst, uint32_t(host->findParameter("Opacity")), 0.0f));
  testsupport::SceneFrame in;
  const std::vector<uint8_t> px = run(inst, 30, 60, &in);
  EXPECT_TRUE(px == in.pixels);
  ASSERT_TRUE(host->setFloat(inst, uint32_t(host->findParameter("Opacity")), 1.0f));
  EXPECT_FALSE(run(inst, 1, 60, &in) == in.pixels) << "elements were alive behind Opacity 0";
}

// ---- the effect object itself -------------------------------------------------------

// The whole production frame: detection and the element field run on the input.
void runEverything(testsupport::GlyphboxProbe& g) {
  g.stageAnchors = false;
  g.stageElements = false;
}

TEST(EffectConfig, DetectConfigFollowsTheParameters) {
  testsupport::GlyphboxProbe g;
  g.set("Detect", 5.0f);
  g.set("Threshold", 0.8f);
  g.set("Color Hue", 0.3f);
  g.set("Smoothing", 0.2f);
  fx::DetectConfig c = g.detectConfig();
  EXPECT_EQ(c.mode, fx::DetectMode::Color);
  EXPECT_FLOAT_EQ(c.threshold, 0.8f);
  EXPECT_FLOAT_EQ(c.hue, 0.3f);
  EXPECT_FLOAT_EQ(c.smoothing, 0.2f);
  EXPECT_FLOAT_EQ(c.backgroundAdapt, 0.5f);
  EXPECT_EQ(c.maxAnchors, 240);
  EXPECT_FLOAT_EQ(c.anchorSpacing, 0.02f);
  EXPECT_TRUE(c.anchorsOnSubject);
  EXPECT_FLOAT_EQ(c.anchorScatter, 0.7f);
  EXPECT_FLOAT_EQ(c.hueRange, 0.07f);
  // "Everywhere": edges at a low threshold, anchors anywhere.
  g.set("Detect", 7.0f);
  c = g.detectConfig();
  EXPECT_EQ(c.mode, fx::DetectMode::Edges);
  EXPECT_FLOAT_EQ(c.threshold, 0.05f);
  EXPECT_FALSE(c.anchorsOnSubject);
}

// The effect object driven directly, frames stepping by 1/30 s on the test clock.
class EffectGlTest : public testsupport::EffectTest {
 protected:
  void TearDown() override {
    input.release();
    EffectTest::TearDown();
  }
  hostkit::InputTexture input;
};

TEST_F(EffectGlTest, FrameScaleFollowsTheOutputHeight) {
  testsupport::GlyphboxProbe g;
  runEverything(g);
  ASSERT_TRUE(g.start(64, 64));
  struct Case {
    uint32_t height;
    float scale;
  } cases[] = {{1080, 1.0f}, {2160, 2.0f}, {540, 0.5f}, {300, 0.5f}, {720, 720.0f / 1080.0f}};
  for (const Case& c : cases) {
    FFGLViewportStruct size{0, 0, 64, c.height};
    g.Resize(&size);
    ASSERT_TRUE(g.frame());
    EXPECT_FLOAT_EQ(g.frameLook(g.lastInput).scale, c.scale) << c.height;
  }
  g.stop();
}

// A host may drop and rebuild the GL side of an instance at any time (e.g. a context
// switch); the population and the spawn counter are CPU state and must carry on as if
// nothing happened. A twin that is never re-initialised sees the same frames at the
// same clock, so the pictures must match bit for bit.
TEST_F(EffectGlTest, ElementsSurviveGlReinitialisationAndDrawAgain) {
  testsupport::GlyphboxProbe g, twin;
  for (testsupport::GlyphboxProbe* p : {&g, &twin}) {
    runEverything(*p);
    ASSERT_TRUE(p->start(W, H));
  }
  // Blocks only: no text, so nothing waits on the glyph worker. "Bright" detection: the
  // detector relearns its background after re-initialisation, and "Auto" would follow
  // that with a different mask for a while.
  for (testsupport::GlyphboxProbe* p : {&g, &twin}) {
    for (const char* kind : {"Circles", "Dots", "Lines", "Codes", "Tags"}) p->set(kind, 0.0f);
    p->set("Detect", 2.0f);
  }
  testsupport::SceneFrame f;
  int i = 0;
  auto both = [&](std::vector<uint8_t>* gPx, std::vector<uint8_t>* twinPx) {
    f = testsupport::movingSubjectFrame(W, H, i++, 60);
    input.upload(f.pixels.data(), W, H);
    ASSERT_TRUE(g.frame(&input));
    if (gPx) *gPx = g.pixels();
    ASSERT_TRUE(twin.frame(&input));
    if (twinPx) *twinPx = twin.pixels();
  };
  for (int k = 0; k < 30; ++k) ASSERT_NO_FATAL_FAILURE(both(nullptr, nullptr));
  ASSERT_FALSE(g.elements().empty());
  const size_t count = g.elements().size();
  const uint32_t firstSeed = g.elements()[0].seed;
  g.DeInitGL();
  EXPECT_EQ(g.elements().size(), count);
  FFGLViewportStruct vp{0, 0, W, H};
  ASSERT_EQ(g.InitGL(&vp), FF_SUCCESS);
  EXPECT_EQ(g.elements()[0].seed, firstSeed);
  // Several frames, so spawns after the re-initialisation are compared too.
  for (int k = 0; k < 6; ++k) {
    std::vector<uint8_t> px, twinPx;
    ASSERT_NO_FATAL_FAILURE(both(&px, &twinPx));
    if (k == 0) {
      EXPECT_GT(g.scratch().blockInstances.size(), 0u) << "blocks are drawn again after re-initialisation";
      EXPECT_NE(px, f.pixels);
    }
    EXPECT_EQ(g.spawnCounter(), twin.spawnCounter()) << "frame " << k << " after re-initialisation";
    EXPECT_TRUE(px == twinPx) << "frame " << k << " after re-initialisation differs from the twin";
  }
  g.stop();
  twin.stop();
}

// Hosts may send values far outside the declared ranges; the population must stay
// bounded by what the ranges allow (at most 284 elements).
TEST_F(EffectGlTest, OutOfRangeAmountsKeepThePopulationBounded) {
  testsupport::GlyphboxProbe g;
  runEverything(g);
  ASSERT_TRUE(g.start(W, H));
  for (const char* name :
       {"Density", "Blocks", "Circles", "Lines", "Tags", "Codes", "Block Size", "Circle Size", "Speed"})
    g.set(name, 1e30f);
  g.set("Burst", 1.0f);
  for (int i = 0; i < 40; ++i) {
    testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, 60);
    input.upload(f.pixels.data(), W, H);
    ASSERT_TRUE(g.frame(&input));
    ASSERT_LE(g.elements().size(), 284u);
  }
  for (const Element& e : g.elements()) EXPECT_LE(e.size, 0.1f * H * 3.0f * 1.8f + 1e-3f);
  g.stop();
}

}  // namespace
