// Glyphbox: the effect. Declares its 37 host parameters and implements the four
// framework hooks. GL work happens only inside initGL, deinitGL and render, on the
// host's GL thread; the constructor also serves the SDK's parameter prototype and
// therefore makes no GL call.
#pragma once

#include "fx/fx_plugin.h"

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

 private:
  void registerParameters();
};
