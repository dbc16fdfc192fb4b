// Glyphbox: construction, parameter set, GL lifecycle and the order of work in a frame.
#include "effect/glyphbox.h"

#include <algorithm>
#include <new>
#include <string>

#include "effect/shaders.h"
#include "effect/tag_words.h"
#include "host/version.h"

namespace glyphbox {

namespace {

// The array length N is deduced from the argument, so a label table can grow without a count to
// update here. A plain pointer does not match this parameter.
template <size_t N>
std::vector<std::string> labels(const char* const (&list)[N]) {
  return std::vector<std::string>(list, list + N);
}

// A failed allocation leaves *out null and returns FF_FAIL, so FF_SUCCESS always comes with an
// object. The caller owns it from then on.
FFResult createGlyphbox(ffgl::CFFGLPlugin** out) {
  if (!out) return FF_FAIL;
  *out = new (std::nothrow) Glyphbox();
  return *out ? FF_SUCCESS : FF_FAIL;
}

}  // namespace

const ffgl::PluginInfo& pluginInfo() {
  static const ffgl::PluginInfo info = {
      createGlyphbox,
      GLYPHBOX_PLUGIN_CODE,
      GLYPHBOX_PRODUCT_NAME,
      2, 1,  // FFGL API 2.1
      GLYPHBOX_VERSION_MAJOR, GLYPHBOX_VERSION_MINOR,  // FFGL carries no patch number
      FF_EFFECT,
      GLYPHBOX_DESCRIPTION,
      GLYPHBOX_ABOUT,
  };
  return info;
}

Glyphbox::Glyphbox() : fx::FxPlugin(pluginInfo()) {
  registerParameters();
  rebuildTags();
}

Glyphbox::~Glyphbox() = default;

// Each call's result is kept as the index by which the other methods find the parameter. The
// declared maxima of "Density" and the five element amounts also size the buffers in
// reserveScratch, so raising one raises the memory reserved.
void Glyphbox::registerParameters() {
  paramStyle = addOptionParam("Style", labels(kStyleLabels), 0, "Style");
  paramDensity = addRangeParam("Density", 0.7f, 0.0f, 1.0f, "Style");
  paramSpeed = addRangeParam("Speed", 1.0f, 0.2f, 4.0f, "Style");
  paramBeatSync = addBoolParam("Beat Sync", true, "Style");
  paramFlicker = addRangeParam("Flicker", 0.35f, 0.0f, 1.0f, "Style");
  paramBackground = addOptionParam("Background", labels(kBackgroundLabels), 0, "Style");
  paramBurst = addEventParam("Burst", "Style");
  paramDetect = addOptionParam("Detect", labels(kDetectLabels), 0, "Detect");
  paramThreshold = addRangeParam("Threshold", 0.45f, 0.0f, 1.0f, "Detect");
  paramColorHue = addRangeParam("Color Hue", 0.07f, 0.0f, 1.0f, "Detect");
  paramSmoothing = addRangeParam("Smoothing", 0.55f, 0.0f, 1.0f, "Detect");
  paramBlocks = addRangeParam("Blocks", 1.0f, 0.0f, 2.0f, "Blocks");
  paramBlockSize = addRangeParam("Block Size", 1.0f, 0.2f, 3.0f, "Blocks");
  paramBlockLook = addOptionParam("Block Look", labels(kBlockLookLabels), 0, "Blocks");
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
  paramTagFont = addOptionParam("Tag Font", labels(kTagFontLabels), 0, "Tags");
  paramUppercase = addBoolParam("Uppercase", true, "Tags");
  paramAccentColor = addColorParam("Accent Color", 1.0f, 0.62f, 0.15f, "Color");
  paramLineColor = addColorParam("Line Color", 0.85f, 0.85f, 0.82f, "Color");
  paramTextColor = addColorParam("Text Color", 1.0f, 1.0f, 1.0f, "Color");
  paramOpacity = addRangeParam("Opacity", 1.0f, 0.0f, 1.0f, "Color");
}

// Everywhere is no detector mode of its own: it is Edges with a fixed low threshold and anchors
// allowed off the subject, so the "Threshold" value is not used for it.
fx::DetectConfig Glyphbox::detectConfig() const {
  fx::DetectConfig c;
  const DetectChoice detect = choice<DetectChoice>(paramDetect);
  const bool everywhere = detect == DetectChoice::Everywhere;
  // The choices before Everywhere are the detector's own modes, in its order.
  static_assert(static_cast<int>(DetectChoice::Edges) == static_cast<int>(fx::DetectMode::Edges) &&
                    static_cast<int>(DetectChoice::AlphaKeyed) == static_cast<int>(fx::DetectMode::AlphaKeyed),
                "the Detect choices and the detector's modes went apart");
  // The cast goes by number, so both enums must keep the same numbering for every choice before
  // Everywhere.
  c.mode = everywhere ? fx::DetectMode::Edges : static_cast<fx::DetectMode>(detect);
  c.threshold = everywhere ? 0.05f : rangedValue(paramThreshold);
  c.smoothing = rangedValue(paramSmoothing);
  c.backgroundAdapt = 0.5f;
  // reserveScratch reads this limit too: 240 anchors with two entries each make 480 of the entries
  // reserved in draw2d.
  c.maxAnchors = 240;
  c.anchorSpacing = 0.02f;
  c.anchorsOnSubject = !everywhere;
  c.anchorScatter = 0.7f;
  c.hue = rangedValue(paramColorHue);
  c.hueRange = 0.07f;
  return c;
}

SpawnSettings Glyphbox::spawnSettings(const FrameInput& in) const {
  SpawnSettings spawn;
  spawn.style = option(paramStyle);
  spawn.density = rangedValue(paramDensity);
  spawn.amounts[static_cast<int>(ElementKind::Block)] = rangedValue(paramBlocks);
  spawn.amounts[static_cast<int>(ElementKind::Circle)] = rangedValue(paramCircles);
  spawn.amounts[static_cast<int>(ElementKind::Line)] = rangedValue(paramLines);
  spawn.amounts[static_cast<int>(ElementKind::Tag)] = rangedValue(paramTags);
  spawn.amounts[static_cast<int>(ElementKind::Code)] = rangedValue(paramCodes);
  spawn.blockSize = rangedValue(paramBlockSize);
  spawn.circleSize = rangedValue(paramCircleSize);
  spawn.blockLook = option(paramBlockLook);
  spawn.blockLookValid = paramBlockLook >= 0 && paramBlockLook < parameterCount();
  spawn.tagTextCount = static_cast<int>(tagWords_.size());
  spawn.height = static_cast<float>(in.height);
  spawn.frameCount = static_cast<uint32_t>(in.frameCount);
  return spawn;
}

FrameLook Glyphbox::frameLook(const FrameInput& in) const {
  FrameLook look;
  look.scale = std::max(static_cast<float>(in.height) / 1080.0f, 0.5f);
  look.background = in.inputTexture != 0 ? choice<Background>(paramBackground) : Background::OverBlack;
  look.style = choice<Style>(paramStyle);
  look.opacity = rangedValue(paramOpacity);
  look.flicker = rangedValue(paramFlicker);
  look.blockEdge = switchOn(paramBlockEdge);
  colorOf(paramAccentColor, look.accent);
  colorOf(paramLineColor, look.lineColor);
  colorOf(paramTextColor, look.textColor);
  look.density = rangedValue(paramDensity);
  look.dots = rangedValue(paramDots);
  look.dotSize = rangedValue(paramDotSize);
  look.codesOn = rangedValue(paramCodes) > 0.01f;
  look.codeSize = rangedValue(paramCodeSize);
  look.tagSize = rangedValue(paramTagSize);
  look.tagFont = choice<TagFont>(paramTagFont);
  return look;
}

// Every step runs even when an earlier one failed, so deinitGL finds a consistent state.
bool Glyphbox::initGL() {
  const bool blocksOk =
      blocksProgram_.build(shaders::kBlocksVS, shaders::blocksFragmentSource().c_str(), "glyphbox-blocks");
  const bool backOk = backProgram_.build(fx::kFullscreenVS, shaders::backFragmentSource().c_str(), "glyphbox-back");
  blockBuffer_.create({4, 4, 4}, true);
  if (copyFbo_ == 0) glGenFramebuffers(1, &copyFbo_);
  const bool analyzerOk = analyzer_.init();
  const bool draw2dOk = draw2d_.init();
  const bool textOk = textRenderer_.init();
  const bool atlasOk = atlas_.create(fx::kAtlasSize);
  faces_.code = atlas_.findFont(kCodeFaceName);
  if (faces_.code < 0) faces_.code = 0;
  for (int i = 0; i < kTagFonts; ++i) {
    const int f = atlas_.findFont(kTagFaceNames[i]);
    faces_.tags[i] = f < 0 ? faces_.code : f;
  }
  atlas_.prefetch(faces_.code, U"0123456789ABCDEF.");
  prefetchTags();
  reserveScratch();
  return blocksOk && backOk && analyzerOk && draw2dOk && textOk && atlasOk;
}

// A negative index is caught before the cast, which would turn it into a huge unsigned one. An
// unknown or non-range parameter gives 0, and maxElements then reserves nothing for that kind.
float Glyphbox::rangeMax(int index) const {
  const ffgl::ParamDecl* d = index >= 0 ? GetParamDecl(static_cast<FFUInt32>(index)) : nullptr;
  return d && d->type == FF_TYPE_STANDARD ? d->range.max : 0.0f;
}

void Glyphbox::reserveScratch() {
  const float density = rangeMax(paramDensity);
  const int32_t amounts[kElementKinds] = {paramBlocks, paramCircles, paramLines, paramTags, paramCodes};
  size_t most[kElementKinds];
  size_t all = 0;
  for (int k = 0; k < kElementKinds; ++k) {
    most[k] = static_cast<size_t>(maxElements(k, density, rangeMax(amounts[k])));
    all += most[k];
  }
  const size_t blocks = most[static_cast<int>(ElementKind::Block)];
  const size_t circles = most[static_cast<int>(ElementKind::Circle)];
  const size_t lines = most[static_cast<int>(ElementKind::Line)];
  const size_t tags = most[static_cast<int>(ElementKind::Tag)];
  const size_t codes = most[static_cast<int>(ElementKind::Code)];
  const size_t anchors = static_cast<size_t>(std::max(detectConfig().maxAnchors, 0));
  elements_.reserve(all);
  scratch_.blockInstances.reserve(blocks * 12);
  // A line and its two end dots; a ring in its most segments and its centre dot; a dot
  // and its trail on every anchor.
  draw2d_.reserve(lines * 3 + circles * (fx::Draw2D::kMaxRingSegments + 1) + anchors * 2);
  // Blocks and circles carry labels too; a glyph is at most one character.
  const size_t codeGlyphs = (blocks + circles + codes) * kCodeLabelMaxChars;
  const size_t tagGlyphs = tags * kMaxTagWordCodePoints;
  scratch_.codeQuads.reserve(codeGlyphs);
  scratch_.codeXforms.reserve(codeGlyphs);
  scratch_.tagQuads.reserve(tagGlyphs);
  scratch_.tagXforms.reserve(tagGlyphs);
  textRenderer_.reserve(std::max(codeGlyphs, tagGlyphs));
  scratch_.labelText.reserve(kCodeLabelMaxChars);
  const size_t longest = std::max(kMaxTagWordCodePoints, kCodeLabelMaxChars);
  scratch_.labelQuads.reserve(longest);
  atlas_.layoutScratch.glyphs.reserve(longest);
  atlas_.layoutScratch.lines.reserve(longest + 1);
}

// The reverse of initGL's order.
void Glyphbox::deinitGL() {
  atlas_.release();
  textRenderer_.release();
  draw2d_.release();
  analyzer_.release();
  if (copyFbo_ != 0) glDeleteFramebuffers(1, &copyFbo_);
  copyFbo_ = 0;
  blockBuffer_.release();
  backProgram_.release();
  blocksProgram_.release();
}

FrameInput Glyphbox::frameInput() const {
  FrameInput in;
  in.width = width;
  in.height = height;
  in.time = time;
  in.step = deltaTime;
  in.beat = beatTriggered;
  in.beatCount = beatCount;
  in.frameCount = frameCount;
  in.inputTexture = inputTexture;
  in.inputWidth = inputWidth;
  in.inputHeight = inputHeight;
  in.inputMaxU = inputMaxU;
  in.inputMaxV = inputMaxV;
  in.host.fbo = hostFbo;
  for (int i = 0; i < 4; ++i) in.host.viewport[i] = hostViewport[i];
  return in;
}

void Glyphbox::render() {
  const FrameInput in = frameInput();
  beginFrame();
  const std::vector<fx::Anchor>& anchors = detectSubject(in);
  updateField(in, anchors, elements_);
  drawFrame(in, anchors, elements_);
}

void Glyphbox::beginFrame() {
  // Text upkeep: glyphs the worker finished, and "Uppercase" changes the tags in this very frame.
  atlas_.update();
  if (valueChanged(paramUppercase)) {
    rebuildTags();
    prefetchTags();
  }
}

const std::vector<fx::Anchor>& Glyphbox::detectSubject(const FrameInput& in) {
  const fx::DetectConfig config = detectConfig();
  analyzer_.analyze(in.inputTexture, in.inputWidth, in.inputHeight, in.width, in.height, in.time, in.step, config,
                    in.host);
  return analyzer_.anchors;
}

void Glyphbox::updateField(const FrameInput& in, const std::vector<fx::Anchor>& anchors,
                           std::vector<Element>& elements) {
  // The burst event is consumed every frame, used or not.
  const bool burst = consumeEvent(paramBurst);
  const bool triggered = (switchOn(paramBeatSync) && in.beat) || burst;
  updateElements(elements, in.step * rangedValue(paramSpeed), triggered, in.beatCount, anchors);
  spawnElements(elements, spawnCounter_, triggered, spawnSettings(in), anchors);
}

void Glyphbox::drawFrame(const FrameInput& in, const std::vector<fx::Anchor>& anchors,
                         const std::vector<Element>& elements) {
  const FrameLook look = frameLook(in);
  backgroundPass(in, look);
  blockPass(in, look, anchors, elements);
  drawMarks(in, look, anchors, elements);
  drawCodes(in, look, anchors, elements);
  drawTags(in, look, anchors, elements);
}

// Living Tag elements keep the text index they drew at spawn, so after the list shrinks an index
// can lie past its end; code that looks words up by variant has to allow for that.
void Glyphbox::onTextParamChanged(int index) {
  if (index != paramTagText) return;
  rebuildTags();
  prefetchTags();
}

}  // namespace glyphbox
