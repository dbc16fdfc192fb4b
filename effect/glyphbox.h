// Glyphbox: the effect. Declares its 37 host parameters and implements the four
// framework hooks. GL work happens only inside initGL, deinitGL and render, on the
// host's GL thread; the constructor also serves the SDK's parameter prototype and
// therefore makes no GL call.
#pragma once

#include <vector>

#include "effect/elements.h"
#include "fx/draw2d.h"
#include "fx/fx_plugin.h"
#include "fx/gl.h"
#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"
#include "fx/text/text_renderer.h"
#include "fx/vision/vision_analyzer.h"

// The text of a code label: by the element's variant "%02X.%04X", "%04X.%04X" or
// "%u.%04u" of its seed and the label hash h; at most 31 characters.
void formatCodeLabel(const Element& e, uint32_t h, std::u32string& out);

class Glyphbox : public fx::FxPlugin {
 public:
  Glyphbox();
  ~Glyphbox() override;

  bool initGL() override;
  void deinitGL() override;
  void render() override;
  void onTextParamChanged(int index) override;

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

  fx::GlProgram blocksProgram;      // "glyphbox-blocks"
  fx::GlProgram backProgram;        // "glyphbox-back"
  fx::StreamBuffer blockInstances;  // three vec4 per block instance
  GLuint copyFbo = 0;               // reads the input for the "Over Input" copy
  std::vector<float> instanceData;  // 12 floats per block instance, rebuilt every frame
  fx::VisionAnalyzer analyzer;      // subject detector; owns the anchors
  fx::Draw2D draw2d;                // lines, rings and dots
  fx::TextRenderer textRenderer;    // code labels and tags
  fx::TextAtlas atlas;              // glyph atlas and the five faces (parsed at construction)
  int32_t codeFont = 0;             // face of the code labels
  int32_t tagFonts[4] = {0, 0, 0, 0};    // face per "Tag Font" option
  std::vector<std::u32string> tagTexts;  // the words of "Tag Text", in order
  std::vector<Element> elements;    // living elements, in spawn order
  std::vector<fx::GlyphQuad> codeQuads, tagQuads;     // this frame's glyphs, moved into place
  std::vector<fx::GlyphXform> codeXforms, tagXforms;  // one per quad
  int32_t spawnCounter = 1;         // spawn attempts so far, plus one

  // max(output height / 1080, 0.5): sizes that must look alike at every resolution.
  float frameScale = 0.5f;

  // What the detector is told this frame, from "Detect", "Threshold", "Color Hue", "Smoothing".
  fx::DetectConfig detectConfig() const;
  // Fills instanceData from the blocks; returns the number of instances.
  size_t buildBlockInstances(int backgroundMode, float opacity, float flicker, bool edge);
  // Rebuilds tagTexts from "Tag Text" and "Uppercase".
  void rebuildTags();
  // Lines, circles and dots into one 2D batch, flushed over the frame.
  void drawMarks(float opacity, const float accent[3], const float lineColour[3], float flicker);
  // All code labels in one text draw; all tags in another.
  void drawCodes(float opacity, const float accent[3], const float textColour[3], float flicker);
  void drawTags(float opacity, const float textColour[3], float flicker);

 protected:
  // The four stages of a frame, in render's order. A test probe may replace the
  // detection with anchors of its own and still run the production drawing.
  void beginFrame();     // frameScale, glyph uploads, tag rebuild when "Uppercase" changed
  void detectSubject();  // the analysis pass and the CPU stages of the detector
  void updateField();    // ageing, beat/burst culling and spawning of the elements
  void drawFrame();      // background, blocks, marks, code labels and tags into hostFbo

  void backgroundPass(int mode);
  // "Over Input" as a framebuffer copy where that gives the shader's pixels exactly;
  // false (nothing done) elsewhere.
  bool copyInputToOutput();
  // The background program's full-screen pass, every mode.
  void shadedBackground(int mode);
  void blockPass(int backgroundMode, float opacity, const float accent[3], float flicker, bool edge);

 private:
  void registerParameters();
  void prefetchTags();
  std::vector<fx::GlyphQuad> layoutScratch;  // one label's quads, reused
  std::u32string labelScratch;
  bool switchOn(int index) const { return value(index) > 0.5f; }
};
