// EffectRun and GlyphboxProbe (see effect_probe.h), and finding a parameter of the
// effect by its host name.
#include "support/effect_probe.h"

#include <gtest/gtest.h>

#include "effect/shaders.h"

namespace testsupport {

glyphbox::Glyphbox& effectOf(FFInstanceID instance) {
  // The in-process dispatcher hands the plugin object itself out as the instance id.
  return *static_cast<glyphbox::Glyphbox*>(reinterpret_cast<ffgl::CFFGLPlugin*>(instance));
}

int parameterIndex(const glyphbox::Glyphbox& effect, const std::string& name) {
  for (FFUInt32 i = 0; i < effect.GetNumParams(); ++i)
    if (effect.GetParamDecl(i)->name == name) return static_cast<int>(i);
  return -1;
}

// ---- EffectRun ----------------------------------------------------------------------

EffectRun::EffectRun(hostkit::Host& h, int w, int hgt, double f) : width(w), height(hgt), fps(f), host(h) {
  EXPECT_TRUE(output.ensure(w, hgt));
  id = host.instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(hgt));
  // A fatal assertion cannot be used in a constructor, so a failure leaves id null and callers
  // have to ask ok().
  EXPECT_NE(id, nullptr);
}

EffectRun::~EffectRun() {
  if (id) host.deinstantiate(id);
  texture.release();
  output.release();
}

void EffectRun::set(const std::string& name, float value) {
  const int index = host.findParameter(name);
  // This leaves only set(); the calling test runs on with the failure recorded.
  ASSERT_GE(index, 0) << "no parameter \"" << name << "\"";
  EXPECT_TRUE(host.setFloat(id, static_cast<uint32_t>(index), value)) << name;
}

void EffectRun::setText(const std::string& name, const std::string& text) {
  const int index = host.findParameter(name);
  ASSERT_GE(index, 0) << "no parameter \"" << name << "\"";
  EXPECT_TRUE(host.setText(id, static_cast<uint32_t>(index), text.c_str())) << name;
}

void EffectRun::setColor(const std::string& name, float r, float g, float b) {
  set(name, r);
  set(name + "_green", g);
  set(name + "_blue", b);
}

void EffectRun::burst() {
  set("Burst", 1.0f);
  set("Burst", 0.0f);
}

void EffectRun::input(const std::vector<uint8_t>& pixels) {
  // An empty picture only clears the flag, and frame() then passes a null texture.
  hasInput = !pixels.empty();
  if (hasInput) texture.upload(pixels.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

bool EffectRun::frame() {
  // The clock must be set before the plugin draws. The first frame is at 0 s; at 30 fps, frame
  // index 15 is at 0.5 s.
  setTestClock(frameIndex / fps);
  ++frameIndex;
  return host.process(id, hasInput ? &texture : nullptr, output) == FF_SUCCESS;
}

void EffectRun::frames(int n) {
  for (int i = 0; i < n; ++i) EXPECT_TRUE(frame()) << "frame " << frameIndex;
}

// ---- GlyphboxProbe ------------------------------------------------------------------

bool GlyphboxProbe::start(int w, int h) {
  if (!out.ensure(w, h)) return false;
  FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  return InitGL(&vp) == FF_SUCCESS;
}

void GlyphboxProbe::stop() {
  DeInitGL();
  out.release();
}

void GlyphboxProbe::set(const std::string& name, float value) {
  const int index = parameterIndex(*this, name);
  ASSERT_GE(index, 0) << "no parameter \"" << name << "\"";
  SetFloatParameter(static_cast<FFUInt32>(index), value);
}

void GlyphboxProbe::setText(const std::string& name, const std::string& text) {
  const int index = parameterIndex(*this, name);
  ASSERT_GE(index, 0) << "no parameter \"" << name << "\"";
  SetTextParameter(static_cast<FFUInt32>(index), text.c_str());
}

void GlyphboxProbe::setColor(const std::string& name, float r, float g, float b) {
  set(name, r);
  set(name + "_green", g);
  set(name + "_blue", b);
}

bool GlyphboxProbe::frame(const hostkit::InputTexture* input) {
  setTestClock(frameIndex / 30.0);
  ++frameIndex;
  FFGLTextureStruct rec{};
  // The list holds the address of rec, so filling rec afterwards still reaches the plugin.
  FFGLTextureStruct* list[1] = {&rec};
  if (input) rec = input->record();
  ProcessOpenGLStruct f{input ? 1u : 0u, input ? list : nullptr, out.fbo};
  return ProcessOpenGL(&f) == FF_SUCCESS;
}

bool GlyphboxProbe::buildBlocksProgram(const std::string& fragmentSource, const char* name) {
  return blocksProgram_.build(glyphbox::shaders::kBlocksVS, fragmentSource.c_str(), name);
}

void GlyphboxProbe::onTextParamChanged(int index) {
  ++textChanges;
  lastTextChanged = index;
  // Passed on so that the effect still reacts to the change.
  Glyphbox::onTextParamChanged(index);
}

void GlyphboxProbe::render() {
  const glyphbox::FrameInput in = frameInput();
  lastInput = in;
  beginFrame();
  const std::vector<fx::Anchor>& anchors = stageAnchors ? stagedAnchors : detectSubject(in);
  // Staged elements go through the effect's own list, so its storage is what a frame uses.
  if (stageElements)
    elements_ = stagedElements;
  else
    updateField(in, anchors, elements_);
  const std::vector<glyphbox::Element>& elements = elements_;
  if (passes == kAllPasses && backgroundPath == BackgroundPath::Either) {
    drawFrame(in, anchors, elements);
    return;
  }
  const glyphbox::FrameLook look = frameLook(in);
  if (passes & kBackgroundPass) {
    if (backgroundPath == BackgroundPath::ShaderOnly) {
      shadedBackground(in, look.background);
    } else if (backgroundPath == BackgroundPath::CopyOnly) {
      copied = copyInputToOutput(in);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebufferAfterCopy);
    } else {
      backgroundPass(in, look);
    }
  } else {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (passes & kBlocksPass) blockPass(in, look, anchors, elements);
  if (passes & kMarksPass) drawMarks(in, look, anchors, elements);
  if (passes & kCodesPass) drawCodes(in, look, anchors, elements);
  if (passes & kTagsPass) drawTags(in, look, anchors, elements);
}

}  // namespace testsupport
