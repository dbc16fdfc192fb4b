// fx::FxPlugin's lifecycle, clock, beat trigger, input description and host-state
// restoration, with a small probe effect driven in-process on a real GL context.
#include <cmath>

#include "fx/clock.h"
#include "fx/fx_plugin.h"
#include "support/gl_test.h"

namespace {

// Seconds reported by testClock. Tests move it by hand, so each frame's time step is exact and no
// test has to wait.
double gNow = 0.0;
double testClock() { return gNow; }

const ffgl::PluginInfo kProbeInfo = {nullptr, "PRBE", "Probe", 2, 1, 0, 1, FF_EFFECT, "test effect", ""};

// Overrides the base class hooks and copies what render sees into public fields, which the tests
// read after ProcessOpenGL returns. Start values such as 99 and -1 make a field that render never
// wrote stand out from a real 0.
class ProbeEffect : public fx::FxPlugin {
 public:
  ProbeEffect() : fx::FxPlugin(kProbeInfo) {}

  // Returned by initGL, so a test must set it before calling InitGL.
  bool initResult = true;
  bool messUpState = false;
  int initCalls = 0, deinitCalls = 0, renderCalls = 0;
  // What render saw.
  uint64_t frameCountInRender = 99;
  float dt = -1.0f;
  double t = -1.0;
  bool beat = false;
  double beats = 0.0;
  GLuint input = 99;
  float maxU = 0.0f, maxV = 0.0f;
  int w = 0, h = 0;
  GLint boundFbo = -1;
  GLint viewport[4] = {0, 0, 0, 0};

  bool initGL() override {
    ++initCalls;
    return initResult;
  }
  void deinitGL() override { ++deinitCalls; }
  void render() override {
    ++renderCalls;
    frameCountInRender = frameCount;
    dt = deltaTime;
    t = time;
    beat = beatTriggered;
    beats = beatCount;
    input = inputTexture;
    maxU = inputMaxU;
    maxV = inputMaxV;
    w = width;
    h = height;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Comes last, so the values above are recorded before the state is disturbed, and the
    // framework gets control back with everything still bound.
    if (messUpState) leaveStateBehind();
  }
  // Reads the live value rather than a copy made in render, so a test can check it straight after
  // SetBeatInfo without drawing a frame.
  float phase() const { return barPhase; }

 private:
  // Gives the program, vertex array, buffer, texture and blend state values that differ from GL's
  // defaults, so a restore that skips one of them shows up. The objects are created on the first
  // call and reused.
  void leaveStateBehind() {
    if (!junkProgram.id) {
      junkProgram.build(fx::kFullscreenVS, "#version 410 core\nout vec4 o;\nvoid main(){o=vec4(1.0);}\n", "junk");
      glGenBuffers(1, &junkBuffer);
      glGenTextures(1, &junkTexture);
    }
    glUseProgram(junkProgram.id);
    glBindVertexArray(emptyVao);
    glBindBuffer(GL_ARRAY_BUFFER, junkBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, junkBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, junkBuffer);
    for (int unit = 0; unit < 8; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, junkTexture);
    }
    // The loop ends on unit 7. Any unit but 0 serves here, because the tests expect the framework
    // to bring unit 0 back.
    glActiveTexture(GL_TEXTURE5);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA);
  }
  fx::GlProgram junkProgram;
  GLuint junkBuffer = 0, junkTexture = 0;
};

// Holds an initialised probe effect and a 32x32 host framebuffer, with the clock under the test's
// control.
class FrameworkTest : public testsupport::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    fx::setClockSource(testClock);
    // gNow is a global that tests advance, so each test starts it afresh. A start far from zero
    // also shows that the first step is not taken from the clock's absolute value.
    gNow = 100.0;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear colour is context state, so it goes back to GL's default before the effect runs.
    glClearColor(0, 0, 0, 0);
    FFGLViewportStruct vp{0, 0, 32, 32};
    ASSERT_EQ(effect.InitGL(&vp), FF_SUCCESS);
  }
  void TearDown() override {
    effect.DeInitGL();
    // Takes the clock source off testClock, so later tests do not run on a gNow that stands still.
    fx::setClockSource(nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  // Draws one frame into fbo. Without an input it passes a count of 0 and a null list. The result
  // is returned unchecked, so tests of failing frames can use it too.
  FFResult frame(FFGLTextureStruct* input = nullptr) {
    FFGLTextureStruct* list[1] = {input};
    ProcessOpenGLStruct f{input ? 1u : 0u, input ? list : nullptr, fbo};
    return effect.ProcessOpenGL(&f);
  }

  ProbeEffect effect;
  GLuint fbo = 0, tex = 0;
};

// The first frame has no earlier time to measure from, so its step is a fixed 1/60 s although the
// clock stands at 100. It has no earlier quarter either: a phase of 0.3 lies in the second quarter
// of the bar but triggers no beat.
TEST_F(FrameworkTest, FirstFrameStepAndFrameCount) {
  effect.SetBeatInfo(120.0f, 0.3f);
  ASSERT_EQ(frame(), FF_SUCCESS);
  EXPECT_EQ(effect.dt, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(effect.dt, 0.016666668f);
  EXPECT_NEAR(effect.t, 0.0166667, 1e-6);
  EXPECT_EQ(effect.frameCountInRender, 0u);
  EXPECT_FALSE(effect.beat);
  gNow += 0.01;
  ASSERT_EQ(frame(), FF_SUCCESS);
  EXPECT_EQ(effect.frameCountInRender, 1u);
  EXPECT_EQ(effect.w, 32);
  EXPECT_EQ(effect.h, 32);
  EXPECT_EQ(effect.boundFbo, static_cast<GLint>(fbo));
}

// The first step is 1/60 whatever the clock says. After that 0.5 is cut to 0.25 and -3.0 becomes
// 0. The 0.02 that follows the backward jump must count in full, which needs the remembered time
// to follow the clock backwards as well.
TEST_F(FrameworkTest, ClockStepIsClampedToQuarterSecondAndNeverNegative) {
  struct Step {
    double advance;
    float expected;
  } steps[] = {{0.0, 1.0f / 60.0f}, {0.5, 0.25f}, {0.1, 0.1f}, {-3.0, 0.0f}, {0.02, 0.02f}, {0.0, 0.0f}};
  double total = 0.0;
  for (const Step& s : steps) {
    gNow += s.advance;
    ASSERT_EQ(frame(), FF_SUCCESS);
    EXPECT_FLOAT_EQ(effect.dt, s.expected) << "advance " << s.advance;
    // The effect's time is the sum of the clamped steps, not the clock's own distance, so it ends
    // near 0.3867.
    total += static_cast<double>(s.expected);
    EXPECT_NEAR(effect.t, total, 1e-6);
  }
}

// The phases fall in quarters 0, 1, 1, 2 and 0. A beat is a change of quarter from the frame
// before, which gives three. The jump from 2 to 0 counts once, though quarter 3 was never seen.
TEST_F(FrameworkTest, BeatTriggersOnQuarterChanges) {
  const float phases[] = {0.1f, 0.3f, 0.3f, 0.6f, 0.05f};
  const bool expected[] = {false, true, false, true, true};
  for (int i = 0; i < 5; ++i) {
    effect.SetBeatInfo(128.0f, phases[i]);
    gNow += 1.0 / 60.0;
    ASSERT_EQ(frame(), FF_SUCCESS);
    EXPECT_EQ(effect.beat, expected[i]) << "frame " << i + 1;
  }
  EXPECT_EQ(effect.beats, 3.0);
}

// Whole bars are dropped towards minus infinity, so -0.25 becomes 0.75 rather than 0.25.
TEST_F(FrameworkTest, BarPhaseWrapsAndIgnoresNonFinite) {
  struct Case {
    float in;
    float stored;
  } cases[] = {{1.25f, 0.25f}, {-0.25f, 0.75f}, {3.75f, 0.75f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    effect.SetBeatInfo(0.0f, c.in);
    EXPECT_FLOAT_EQ(effect.phase(), c.stored) << c.in;
  }
  // A known phase goes in first, so ignored values can be seen to leave it as it was.
  effect.SetBeatInfo(0.0f, 0.4f);
  effect.SetBeatInfo(0.0f, std::nanf(""));
  effect.SetBeatInfo(0.0f, INFINITY);
  EXPECT_FLOAT_EQ(effect.phase(), 0.4f);
  // Adding 1 to -1e-9 rounds to exactly 1.0 in float, so plain wrapping would leave the half-open
  // range from 0 to 1.
  effect.SetBeatInfo(0.0f, -1e-9f);
  EXPECT_GE(effect.phase(), 0.0f);
  EXPECT_LT(effect.phase(), 1.0f);
}

TEST_F(FrameworkTest, InputTextureDescription) {
  ASSERT_EQ(frame(), FF_SUCCESS);
  EXPECT_EQ(effect.input, 0u);
  EXPECT_EQ(effect.maxU, 1.0f);
  EXPECT_EQ(effect.maxV, 1.0f);

  // The used size over the allocated size: 1280/2048 = 0.625 and 720/1024 = 0.703125. The sizes
  // come from this record, since the texture itself is only 32x32.
  FFGLTextureStruct padded{1280, 720, 2048, 1024, tex};
  ASSERT_EQ(frame(&padded), FF_SUCCESS);
  EXPECT_EQ(effect.input, tex);
  EXPECT_FLOAT_EQ(effect.maxU, 0.625f);
  EXPECT_FLOAT_EQ(effect.maxV, 0.703125f);

  // An allocation of 0 cannot be divided by, so the whole texture counts as used.
  FFGLTextureStruct noHardwareSize{64, 64, 0, 0, tex};
  ASSERT_EQ(frame(&noHardwareSize), FF_SUCCESS);
  EXPECT_EQ(effect.maxU, 1.0f);
  EXPECT_EQ(effect.maxV, 1.0f);

  // A list whose first entry is missing counts as no input.
  FFGLTextureStruct* list[1] = {nullptr};
  ProcessOpenGLStruct f{1, list, fbo};
  ASSERT_EQ(effect.ProcessOpenGL(&f), FF_SUCCESS);
  // The frame before had an input, so 0 also shows that its handle is not carried over.
  EXPECT_EQ(effect.input, 0u);
}

TEST_F(FrameworkTest, ResizeTakesEffectAtTheNextFrame) {
  ASSERT_EQ(frame(), FF_SUCCESS);
  FFGLViewportStruct vp{0, 0, 1920, 1080};
  EXPECT_EQ(effect.Resize(&vp), FF_SUCCESS);
  // The probe's w is the copy made by the last render, so 32 means that Resize drew no frame
  // itself.
  EXPECT_EQ(effect.w, 32);
  ASSERT_EQ(frame(), FF_SUCCESS);
  EXPECT_EQ(effect.w, 1920);
  EXPECT_EQ(effect.h, 1080);
  EXPECT_EQ(effect.viewport[2], 1920);
  EXPECT_EQ(effect.Resize(nullptr), FF_SUCCESS);
}

TEST_F(FrameworkTest, FramesFailWithoutDataOrViewportAndLeaveTheClockAlone) {
  EXPECT_EQ(effect.ProcessOpenGL(nullptr), FF_FAIL);
  FFGLViewportStruct zero{0, 0, 0, 0};
  effect.Resize(&zero);
  EXPECT_EQ(frame(), FF_FAIL);
  FFGLViewportStruct vp{0, 0, 32, 32};
  effect.Resize(&vp);
  // Had a failed frame started the clock, these five seconds would give a clamped step of 0.25
  // below instead of 1/60.
  gNow += 5.0;
  ASSERT_EQ(frame(), FF_SUCCESS);
  // Still the first real frame: the failed ones did not start the clock.
  EXPECT_FLOAT_EQ(effect.dt, 1.0f / 60.0f);
  EXPECT_EQ(effect.frameCountInRender, 0u);
}

TEST_F(FrameworkTest, HostStateIsRestoredAfterEveryFrame) {
  effect.messUpState = true;
  ASSERT_EQ(frame(), FF_SUCCESS);
  GLint v = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
  // The framebuffer to return to is the one the host passed in, not 0.
  EXPECT_EQ(v, static_cast<GLint>(fbo));
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 32);
  EXPECT_EQ(vp[3], 32);
  glGetIntegerv(GL_CURRENT_PROGRAM, &v);
  EXPECT_EQ(v, 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
  EXPECT_EQ(v, 0);
  for (GLenum b : {GL_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING}) {
    glGetIntegerv(b, &v);
    EXPECT_EQ(v, 0) << std::hex << b;
  }
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    EXPECT_EQ(v, 0) << "unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  // The frame left unit 0 active (checked before our own loop above changed it).
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // Disabling blending leaves its factors and equation in place, so they are checked separately. A
  // host that only enables blending would otherwise inherit the probe's subtraction.
  glGetIntegerv(GL_BLEND_SRC_RGB, &v);
  EXPECT_EQ(v, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_RGB, &v);
  EXPECT_EQ(v, GL_ZERO);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &v);
  EXPECT_EQ(v, GL_FUNC_ADD);
}

// Kept apart from the test above, whose loop over the units changes the active unit itself.
TEST_F(FrameworkTest, ActiveTextureUnitIsZeroAfterAFrame) {
  effect.messUpState = true;
  ASSERT_EQ(frame(), FF_SUCCESS);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);
}

// Starts from the bare GL fixture, because FrameworkTest's SetUp has already initialised its
// effect successfully.
class FrameworkFailure : public testsupport::GlTest {};

TEST_F(FrameworkFailure, FailedInitGLKeepsTheInstanceAndClearsEveryFrame) {
  testsupport::LogCatcher log;
  ProbeEffect effect;
  effect.initResult = false;
  FFGLViewportStruct vp{0, 0, 16, 16};
  // InitGL reports success even though the effect's own initGL returned false. The failure shows
  // only in the log and in the cleared output.
  ASSERT_EQ(effect.InitGL(&vp), FF_SUCCESS);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi Probe: GL init failed - output stays clear");

  GLuint fbo = 0, tex = 0;
  glGenFramebuffers(1, &fbo);
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  // The target is refilled with white before each frame, so every frame has to do its own
  // clearing.
  for (int i = 0; i < 3; ++i) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ProcessOpenGLStruct f{0, nullptr, fbo};
    ASSERT_EQ(effect.ProcessOpenGL(&f), FF_SUCCESS);
    auto px = testsupport::readPixelsRGBA(0, 0, 16, 16);
    for (uint8_t b : px) ASSERT_EQ(b, 0);
  }
  EXPECT_EQ(effect.renderCalls, 0);
  EXPECT_EQ(effect.DeInitGL(), FF_SUCCESS);
  // deinitGL runs even after a failed initGL, so an effect's deinitGL must cope with objects that
  // were never created.
  EXPECT_EQ(effect.deinitCalls, 1);
  // Released: frames fail.
  ProcessOpenGLStruct f{0, nullptr, fbo};
  EXPECT_EQ(effect.ProcessOpenGL(&f), FF_FAIL);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  glClearColor(0, 0, 0, 0);
}

// A host may give the instance an area of a framebuffer it shares with other content:
// the cleared output of a failed instance stays inside that area.
TEST_F(FrameworkFailure, FailedInstanceClearsOnlyItsViewportArea) {
  testsupport::LogCatcher log;
  ProbeEffect effect;
  effect.initResult = false;
  // Offsets and sizes all differ, so a mix-up of x with y or width with height would clear the
  // wrong pixels. The area covers columns 4 to 11 and rows 2 to 7.
  FFGLViewportStruct vp{4, 2, 8, 6};
  ASSERT_EQ(effect.InitGL(&vp), FF_SUCCESS);
  GLuint fbo = 0, tex = 0;
  glGenFramebuffers(1, &fbo);
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ProcessOpenGLStruct f{0, nullptr, fbo};
  ASSERT_EQ(effect.ProcessOpenGL(&f), FF_SUCCESS);
  // glClear ignores the viewport and is limited by the scissor box, so a scissor test left enabled
  // would cut off the host's later drawing.
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  const std::vector<uint8_t> px = testsupport::readPixelsRGBA(0, 0, 16, 16);  // GL rows, bottom first
  // Mismatches are counted, not asserted one by one, so a failure prints one number out of the
  // 1024 channels compared.
  int wrong = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 2 && y < 8;
      for (int c = 0; c < 4; ++c)
        if (px[(static_cast<size_t>(y) * 16 + x) * 4 + c] != (inside ? 0 : 255)) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "channels cleared outside the area or left inside it";
  effect.DeInitGL();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  glClearColor(0, 0, 0, 0);
}

}  // namespace
