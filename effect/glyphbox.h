// Glyphbox: the effect. Declares its 37 host parameters and implements the four
// framework hooks. GL work happens only inside initGL, deinitGL and render, on the
// host's GL thread; the constructor also serves the SDK's parameter prototype and
// therefore makes no GL call. All of effect/ is in namespace glyphbox, on top of the
// framework's namespace fx.
#pragma once

#include <vector>

#include "effect/elements.h"
#include "effect/options.h"
#include "fx/draw2d.h"
#include "fx/fx_plugin.h"
#include "fx/gl.h"
#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"
#include "fx/text/text_renderer.h"
#include "fx/vision/vision_analyzer.h"

namespace glyphbox {

// The text of a code label: by the element's variant "%02X.%04X", "%04X.%04X" or
// "%u.%04u" of its seed and the label hash h; at most kCodeLabelMaxChars characters.
void formatCodeLabel(const Element& e, uint32_t h, std::u32string& out);
constexpr size_t kCodeLabelMaxChars = 9;  // "%04X.%04X" of values below 0x10000

// What a frame's stages take from the framework: the host's frame as
// fx::FxPlugin::ProcessOpenGL stored it, read once at the top of render.
struct FrameInput {
  int32_t width = 0;        // output size, pixels
  int32_t height = 0;
  double time = 0.0;        // seconds, the sum of all frame steps
  float step = 0.0f;        // this frame's step, seconds (0 to 0.25)
  bool beat = false;        // a new quarter of the bar began with this frame
  double beatCount = 0.0;   // frames that began a quarter, this one included
  uint64_t frameCount = 0;  // frames completed before this one
  GLuint inputTexture = 0;  // the host's input, 0 when none
  int32_t inputWidth = 0;   // its used size, texels (0 when none)
  int32_t inputHeight = 0;
  float inputMaxU = 1.0f;   // used width / allocated width of that texture
  float inputMaxV = 1.0f;
  fx::FramebufferBinding host;  // the framebuffer the output goes into, and its area
};

// What the drawing passes take from the parameters and the output size in a frame,
// read once by frameLook. The defaults are the parameters' defaults.
struct FrameLook {
  // max(output height / 1080, 0.5): sizes that must look alike at every resolution.
  float scale = 0.5f;
  Background background = Background::OverInput;  // Over Black whatever the choice when there is no input
  Style style = Style::Mix;
  float opacity = 1.0f;
  float flicker = 0.35f;
  bool blockEdge = true;
  float accent[3] = {1.0f, 0.62f, 0.15f};
  float lineColor[3] = {0.85f, 0.85f, 0.82f};
  float textColor[3] = {1.0f, 1.0f, 1.0f};
  float density = 0.7f;   // "Density", for the dots of the marks
  float dots = 1.0f;      // "Dots"
  float dotSize = 1.0f;   // "Dot Size"
  bool codesOn = true;    // "Codes" above 0.01: blocks and circles carry code labels
  float codeSize = 1.0f;  // "Code Size"
  float tagSize = 1.0f;   // "Tag Size"
  TagFont tagFont = TagFont::Condensed;
};

// The plugin's one identity record: code, name, version, type, texts and the factory
// that makes a Glyphbox. The FFGL layer hands it to hosts; the effect takes its name
// and type from it.
const ffgl::PluginInfo& pluginInfo();

// The arrays a frame fills on the way to its draws. Cleared by the pass that fills
// them, never shrunk (reserveScratch sizes them); they keep the latest frame's content
// until the next frame, for tests and tools that look at what was drawn.
struct FrameScratch {
  std::vector<float> blockInstances;                  // 12 floats per block instance (blockPass)
  std::vector<fx::GlyphQuad> codeQuads, tagQuads;     // glyphs moved into place (drawCodes, drawTags)
  std::vector<fx::GlyphXform> codeXforms, tagXforms;  // one per quad
  std::vector<fx::GlyphQuad> labelQuads;              // one label laid out at the origin
  std::u32string labelText;                           // one code label's text
};

// The atlas faces of the text, found at GL initialisation: a missing code face is face
// 0, a missing tag face the code face.
struct TextFaces {
  int32_t code = 0;                        // the code labels
  int32_t tags[kTagFonts] = {0, 0, 0, 0};  // the tags, per "Tag Font" option
};

class Glyphbox : public fx::FxPlugin {
 public:
  Glyphbox();
  ~Glyphbox() override;

  bool initGL() override;
  void deinitGL() override;
  void render() override;
  void onTextParamChanged(int index) override;

  // The parameters as each stage reads them, all in one place: what the detector is
  // told ("Detect", "Threshold", "Color Hue", "Smoothing"), what spawning reads, and
  // what the drawing passes read.
  fx::DetectConfig detectConfig() const;
  SpawnSettings spawnSettings(const FrameInput& in) const;
  FrameLook frameLook(const FrameInput& in) const;

  // ---- what the latest frame left, for tests and tools ------------------------------
  // A frame hands this state to its stages as arguments, never through these.
  const std::vector<Element>& elements() const { return elements_; }
  int32_t spawnCounter() const { return spawnCounter_; }  // spawn attempts so far, plus one
  const fx::VisionAnalyzer& analyzer() const { return analyzer_; }
  fx::VisionAnalyzer& analyzer() { return analyzer_; }  // tests pace its worker
  const FrameScratch& scratch() const { return scratch_; }
  const std::vector<std::u32string>& tagWords() const { return tagWords_; }
  const TextFaces& faces() const { return faces_; }
  fx::TextAtlas& atlas() { return atlas_; }  // not const: a lookup may queue a glyph
  const fx::TextRenderer& textRenderer() const { return textRenderer_; }

 protected:
  // Parameter indices, in registration order. A colour keeps the index of its red part.
  int32_t paramStyle = -1;
  int32_t paramDensity = -1;
  int32_t paramSpeed = -1;
  int32_t paramBeatSync = -1;
  int32_t paramFlicker = -1;
  int32_t paramBackground = -1;
  int32_t paramBurst = -1;
  int32_t paramDetect = -1;
  int32_t paramThreshold = -1;
  int32_t paramColorHue = -1;
  int32_t paramSmoothing = -1;
  int32_t paramBlocks = -1;
  int32_t paramBlockSize = -1;
  int32_t paramBlockLook = -1;
  int32_t paramBlockEdge = -1;
  int32_t paramCircles = -1;
  int32_t paramCircleSize = -1;
  int32_t paramDots = -1;
  int32_t paramDotSize = -1;
  int32_t paramLines = -1;
  int32_t paramCodes = -1;
  int32_t paramCodeSize = -1;
  int32_t paramTags = -1;
  int32_t paramTagText = -1;
  int32_t paramTagSize = -1;
  int32_t paramTagFont = -1;
  int32_t paramUppercase = -1;
  int32_t paramAccentColor = -1;
  int32_t paramLineColor = -1;
  int32_t paramTextColor = -1;
  int32_t paramOpacity = -1;

  // The framework's frame fields, read once a frame into what the stages take.
  FrameInput frameInput() const;

  // The four stages of a frame, in render's order, each taking what it reads. A test
  // probe may replace the detection with anchors of its own and still run the
  // production drawing.
  // Glyph uploads, and the tag words rebuilt when "Uppercase" changed.
  void beginFrame();
  // The analysis pass and the CPU stages of the detector; returns the anchors it holds
  // after them.
  const std::vector<fx::Anchor>& detectSubject(const FrameInput& in);
  // Ageing, beat/burst culling and spawning of the elements on the anchors.
  void updateField(const FrameInput& in, const std::vector<fx::Anchor>& anchors, std::vector<Element>& elements);
  // Background, blocks, marks, code labels and tags into the host's framebuffer.
  void drawFrame(const FrameInput& in, const std::vector<fx::Anchor>& anchors, const std::vector<Element>& elements);

  // The drawing passes, in drawFrame's order, into the host's framebuffer (the framework
  // bound it, and the analysis pass bound it back).
  void backgroundPass(const FrameInput& in, const FrameLook& look);
  // "Over Input" as a framebuffer copy where that gives the shader's pixels exactly;
  // false (nothing done) elsewhere. Binds in.host.fbo as the read framebuffer again.
  bool copyInputToOutput(const FrameInput& in);
  // The background program's full-screen pass, every background.
  void shadedBackground(const FrameInput& in, Background background);
  void blockPass(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                 const std::vector<Element>& elements);
  // Fills scratch().blockInstances from the blocks; returns the number of instances.
  size_t buildBlockInstances(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                             const std::vector<Element>& elements);
  // Lines, circles and dots into one 2D batch, flushed over the frame.
  void drawMarks(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                 const std::vector<Element>& elements);
  // All code labels in one text draw; all tags (the words of tagWords()) in another.
  void drawCodes(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                 const std::vector<Element>& elements);
  void drawTags(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                const std::vector<Element>& elements);

  // State a test probe stages or a benchmark sets up without initGL.
  std::vector<Element> elements_;  // living elements, in spawn order
  fx::GlProgram blocksProgram_;    // "glyphbox-blocks"
  fx::TextAtlas atlas_;            // glyph atlas and the five faces (parsed at construction)
  TextFaces faces_;

 private:
  void registerParameters();
  // Sizes every scratch array of a frame for the largest population the parameters'
  // ranges allow, so frames never allocate: every kind at its largest amount, the
  // detector's most anchors, labels of their longest format, tags of the longest word.
  void reserveScratch();
  // Rebuilds tagWords_ from "Tag Text" and "Uppercase".
  void rebuildTags();
  void prefetchTags();
  bool switchOn(int index) const { return value(index) > 0.5f; }
  // The upper end of a ranged parameter's declared range (0 for any other index).
  float rangeMax(int index) const;
  // An option parameter as its enum; option() keeps the value inside the list.
  template <typename Choice>
  Choice choice(int index) const {
    return static_cast<Choice>(option(index));
  }
  void colorOf(int index, float rgb[3]) const {
    for (int c = 0; c < 3; ++c) rgb[c] = value(index + c);
  }

  fx::GlProgram backProgram_;        // "glyphbox-back"
  fx::StreamBuffer blockBuffer_;     // three vec4 per block instance
  GLuint copyFbo_ = 0;               // reads the input for the "Over Input" copy
  fx::VisionAnalyzer analyzer_;      // subject detector; owns the anchors
  fx::Draw2D draw2d_;                // lines, rings and dots
  fx::TextRenderer textRenderer_;    // code labels and tags
  std::vector<std::u32string> tagWords_;  // the words of "Tag Text", in order
  int32_t spawnCounter_ = 1;         // spawn attempts so far, plus one
  FrameScratch scratch_;
};

}  // namespace glyphbox
