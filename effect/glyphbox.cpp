// Glyphbox construction and its parameter set.
#include "effect/glyphbox.h"

namespace {

const fx::FxPluginDescriptor kDescriptor = {
    "ZGBX",
    "Zorvi Glyphbox",
    "Zorvi Glyphbox",
    "zorvi-glyphbox",
    "1.0.0",
    0,
    "Glitch blocks, hex codes, circles, dots and text tags that stick to the subject",
};

}  // namespace

Glyphbox::Glyphbox() : fx::FxPlugin(kDescriptor) { registerParameters(); }

Glyphbox::~Glyphbox() = default;

void Glyphbox::registerParameters() {
  paramStyle = addOptionParam("Style", {"Mix", "Blocks", "Circles", "Tags", "Network"}, 0, "Style");
  paramDensity = addRangeParam("Density", 0.7f, 0.0f, 1.0f, "Style");
  paramSpeed = addRangeParam("Speed", 1.0f, 0.2f, 4.0f, "Style");
  paramBeatSync = addBoolParam("Beat Sync", true, "Style");
  paramFlicker = addRangeParam("Flicker", 0.35f, 0.0f, 1.0f, "Style");
  paramBackground = addOptionParam("Background", {"Over Input", "Over Black", "Blocks Only", "Darken"}, 0, "Style");
  paramBurst = addEventParam("Burst", "Style");
  paramDetect = addOptionParam(
      "Detect", {"Auto", "Motion", "Bright", "Dark", "Alpha (Keyed)", "Color", "Edges", "Everywhere"}, 0, "Detect");
  paramThreshold = addRangeParam("Threshold", 0.45f, 0.0f, 1.0f, "Detect");
  paramColorHue = addRangeParam("Color Hue", 0.07f, 0.0f, 1.0f, "Detect");
  paramSmoothing = addRangeParam("Smoothing", 0.55f, 0.0f, 1.0f, "Detect");
  paramBlocks = addRangeParam("Blocks", 1.0f, 0.0f, 2.0f, "Blocks");
  paramBlockSize = addRangeParam("Block Size", 1.0f, 0.2f, 3.0f, "Blocks");
  paramBlockLook = addOptionParam(
      "Block Look", {"Mixed", "Burn", "Shift", "Invert", "Pixel", "Mono", "RGB Split", "Dim Box", "Plain"}, 0, "Blocks");
  paramBlockEdge = addBoolParam("Block Edge", true, "Blocks");
  paramCircles = addRangeParam("Circles", 1.0f, 0.0f, 2.0f, "Marks");
  paramCircleSize = addRangeParam("Circle Size", 1.0f, 0.2f, 3.0f, "Marks");
  paramDots = addRangeParam("Dots", 1.0f, 0.0f, 2.0f, "Marks");
  paramDotSize = addRangeParam("Dot Size", 1.0f, 0.3f, 4.0f, "Marks");
  paramLines = addRangeParam("Lines", 1.0f, 0.0f, 2.0f, "Marks");
  paramCodes = addRangeParam("Codes", 1.0f, 0.0f, 2.0f, "Marks");
  paramCodeSize = addRangeParam("Code Size", 1.0f, 0.5f, 3.0f, "Marks");
  paramTags = addRangeParam("Tags", 1.0f, 0.0f, 2.0f, "Tags");
  paramTagText = addTextParam("Tag Text", "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX", "Tags");
  paramTagSize = addRangeParam("Tag Size", 1.0f, 0.3f, 4.0f, "Tags");
  paramTagFont = addOptionParam("Tag Font", {"Condensed", "Heavy", "Tech", "Sans"}, 0, "Tags");
  paramUppercase = addBoolParam("Uppercase", true, "Tags");
  paramAccentColor = addColorParam("Accent Color", 1.0f, 0.62f, 0.15f, "Color");
  paramLineColor = addColorParam("Line Color", 0.85f, 0.85f, 0.82f, "Color");
  paramTextColor = addColorParam("Text Color", 1.0f, 1.0f, 1.0f, "Color");
  paramOpacity = addRangeParam("Opacity", 1.0f, 0.0f, 1.0f, "Color");
}

// The drawing pipeline is built up in effect/render.cpp.
bool Glyphbox::initGL() { return true; }
void Glyphbox::deinitGL() {}
void Glyphbox::render() {}
void Glyphbox::onTextParamChanged(int) {}
