// The one test probe of the effect. Two ways in:
//  - EffectRun: an instance made through the in-process plugMain, exactly as a host
//    makes it, stepped at a fixed frame rate on the test clock; its internal state
//    (elements, anchors, block instances, glyph quads) is readable after each frame.
//  - GlyphboxProbe: the effect object itself, driven without a host. Its anchors and
//    elements may be placed by the test instead of detected and spawned (the later
//    stages take the staged ones as arguments), and a frame may draw only some of the
//    passes (the rest of the picture black); every stage that runs is the production
//    one, reading the production parameters.
// Both address parameters by their host names ("Accent Color_green" for a colour's
// green part). GL thread only; the EffectTest fixture provides the context and clock.
#pragma once

#include <string>
#include <vector>

#include "effect/glyphbox.h"
#include "hostkit/host.h"
#include "support/plugin_fixture.h"

namespace testsupport {

// The effect behind an instance created through the in-process plugMain.
glyphbox::Glyphbox& effectOf(FFInstanceID instance);

// Parameter index by host name inside an effect object; -1 when there is none.
int parameterIndex(const glyphbox::Glyphbox& effect, const std::string& name);

class EffectRun {
 public:
  EffectRun(hostkit::Host& host, int width, int height, double fps = 30.0);
  ~EffectRun();
  EffectRun(const EffectRun&) = delete;
  EffectRun& operator=(const EffectRun&) = delete;

  bool ok() const { return id != nullptr; }
  glyphbox::Glyphbox& fx() const { return effectOf(id); }

  // By host name; an unknown name fails the test.
  void set(const std::string& name, float value);
  void setText(const std::string& name, const std::string& text);
  void setColor(const std::string& name, float r, float g, float b);
  void burst();  // a rising edge of "Burst", then back to 0
  void beat(float barPhase) { host.setBeat(id, 120.0f, barPhase); }

  // Premultiplied RGBA, row 0 at the top, width x height; empty = no input texture.
  void input(const std::vector<uint8_t>& pixels);
  // One frame at time frameIndex / fps; true when the plugin reported success.
  bool frame();
  void frames(int n);
  std::vector<uint8_t> pixels() const { return output.read(); }

  int width, height;
  double fps;
  int frameIndex = 0;
  FFInstanceID id = nullptr;

 private:
  hostkit::Host& host;
  hostkit::InputTexture texture;
  hostkit::OutputTarget output;
  bool hasInput = false;
};

// The drawing passes of a frame, for GlyphboxProbe::passes.
enum ProbePass : unsigned {
  kBackgroundPass = 1,
  kBlocksPass = 2,
  kMarksPass = 4,
  kCodesPass = 8,
  kTagsPass = 16,
  kAllPasses = 31,
};

// How a probe frame draws "Over Input": as production does (the copy where it gives
// the shader's pixels), always through the shader, or only by the copy (nothing when
// the copy declines).
enum class BackgroundPath { Either, ShaderOnly, CopyOnly };

class GlyphboxProbe : public glyphbox::Glyphbox {
 public:
  std::vector<fx::Anchor> stagedAnchors;
  std::vector<glyphbox::Element> stagedElements;
  bool stageAnchors = true;   // false: the detector runs on the input
  bool stageElements = true;  // false: the element field runs on the anchors
  unsigned passes = kAllPasses;
  BackgroundPath backgroundPath = BackgroundPath::Either;
  bool copied = false;  // the latest CopyOnly frame took the copy
  GLint readFramebufferAfterCopy = -1;  // the read binding that copy left
  glyphbox::FrameInput lastInput;  // what the framework handed the latest frame

  // The parameter indices the parameter-model tests address directly.
  using Glyphbox::paramAccentColor;
  using Glyphbox::paramBeatSync;
  using Glyphbox::paramBurst;
  using Glyphbox::paramDensity;
  using Glyphbox::paramOpacity;
  using Glyphbox::paramStyle;
  using Glyphbox::paramTagText;
  using Glyphbox::paramUppercase;

  // GL initialisation at this output size; false on failure.
  bool start(int width, int height);
  void stop();
  void set(const std::string& name, float value);
  void setText(const std::string& name, const std::string& text);
  void setColor(const std::string& name, float r, float g, float b);
  // One frame (test clock frameIndex / 30 s) with or without an input texture.
  bool frame(const hostkit::InputTexture* input = nullptr);
  std::vector<uint8_t> pixels() const { return out.read(); }
  // Replaces the block program (the production vertex stage with this fragment source).
  bool buildBlocksProgram(const std::string& fragmentSource, const char* name);
  double frameTime() const { return time; }
  uint64_t frames() const { return frameCount; }

  // The parameter model without a frame: events, changes since the end of the last
  // frame, and that end itself.
  using fx::FxPlugin::consumeEvent;
  using fx::FxPlugin::valueChanged;
  void endFrameWithoutGl() { previousValues = values; }
  // Text parameters the host changed, counted as the effect hears of them.
  int textChanges = 0;
  int lastTextChanged = -1;
  void onTextParamChanged(int index) override;

  hostkit::OutputTarget out;
  int frameIndex = 0;

 protected:
  void render() override;
};

// In-process plugin, test clock, offline rendering (the glyph worker is waited for).
class EffectTest : public InProcessPluginTest {};

// Test clock shared by every in-process instance: seconds the next frame reads.
void setTestClock(double seconds);

// Pixel access on a row-0-at-top RGBA picture.
inline const uint8_t* pixelAt(const std::vector<uint8_t>& px, int w, int x, int y) {
  return &px[(static_cast<size_t>(y) * w + x) * 4];
}

}  // namespace testsupport
