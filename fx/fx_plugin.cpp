// fx::FxPlugin: lifecycle, frame clock, beat trigger and parameter model.
//
// Sections: construction, GL lifecycle, frame, parameters.
#include "fx/fx_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fx/clock.h"
#include "fx/log.h"

namespace fx {
namespace {

// Process-wide: GLEW is loaded once, by the first instance that gets that far.
bool gGlewReady = false;

constexpr size_t kMaxTextBytes = 1048576;  // 1 MiB

// Brings up GLEW once per process. Under EGL, glewInit reports "no GLX display" after
// loading every GL entry point; that is harmless as long as the entry points exist.
bool ensureGlew() {
  if (gGlewReady) return true;
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  if (err != GLEW_OK && glCreateShader == nullptr) {
    logMessage("Zorvi: glewInit failed (%u)", static_cast<unsigned>(err));
    return false;
  }
  glGetError();  // glewInit may leave an error behind
  gGlewReady = true;
  return true;
}

}  // namespace

// ---- construction -------------------------------------------------------------------

FxPlugin::FxPlugin(const ffgl::PluginInfo& info)
    : ffgl::CFFGLPlugin(/*supportTopLeftTextureOrientation=*/false), pluginName(info.name ? info.name : "") {
  const FFUInt32 inputs = info.type == FF_SOURCE ? 0u : 1u;
  SetMinInputs(inputs);
  SetMaxInputs(inputs);
  SetTimeSupported(true);
}

void FxPlugin::onTextParamChanged(int) {}

// ---- GL lifecycle -------------------------------------------------------------------

// Hosts that cache their GL state (and restore it only around frames) find their own
// bindings again after instantiation and de-instantiation: everything our uploads and
// builds could change is saved first and put back at the end.
FFResult FxPlugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport) currentViewport = *viewport;
  if (!ensureGlew()) return FF_FAIL;
  clipDistances = clipDistanceCount();
  SavedGlState hostState;
  hostState.save(clipDistances);
  setDrawState(clipDistances);
  ensureVao(emptyVao);
  glReady = true;
  glFailed = !initGL();
  if (glFailed) logMessage("Zorvi %s: GL init failed - output stays clear", pluginName);
  hostState.restore();
  return FF_SUCCESS;
}

FFResult FxPlugin::DeInitGL() {
  if (glReady) {
    SavedGlState hostState;
    hostState.save(clipDistances);
    setDrawState(clipDistances);
    deinitGL();
    releaseVao(emptyVao);
    hostState.restore();
  }
  glReady = false;
  return FF_SUCCESS;
}

// ---- frame --------------------------------------------------------------------------

FFResult FxPlugin::ProcessOpenGL(ProcessOpenGLStruct* frame) {
  if (frame == nullptr || !glReady) return FF_FAIL;
  const int32_t vw = static_cast<int32_t>(currentViewport.width);
  const int32_t vh = static_cast<int32_t>(currentViewport.height);
  hostFbo = frame->HostFBO;
  hostViewport[0] = static_cast<int32_t>(currentViewport.x);
  hostViewport[1] = static_cast<int32_t>(currentViewport.y);
  hostViewport[2] = vw;
  hostViewport[3] = vh;
  width = vw;
  height = vh;
  if (vw <= 0 || vh <= 0) return FF_FAIL;

  inputTexture = 0;
  inputMaxU = 1.0f;
  inputMaxV = 1.0f;
  inputWidth = 0;
  inputHeight = 0;
  if (frame->numInputTextures >= 1 && frame->inputTextures != nullptr && frame->inputTextures[0] != nullptr) {
    const FFGLTextureStruct& in = *frame->inputTextures[0];
    inputTexture = in.Handle;
    inputWidth = static_cast<int32_t>(in.Width);
    inputHeight = static_cast<int32_t>(in.Height);
    if (in.HardwareWidth != 0) inputMaxU = static_cast<float>(in.Width) / static_cast<float>(in.HardwareWidth);
    if (in.HardwareHeight != 0) inputMaxV = static_cast<float>(in.Height) / static_cast<float>(in.HardwareHeight);
  }

  // Clock: the first frame steps 1/60 s; later steps are clamped to [0, 0.25] so a
  // stall or a clock jump cannot throw the animation far ahead.
  const double now = monotonicSeconds();
  float step;
  if (lastClock < 0.0) {
    step = 1.0f / 60.0f;
  } else {
    step = static_cast<float>(now - lastClock);
    if (step < 0.0f) step = 0.0f;
    if (step > 0.25f) step = 0.25f;
  }
  lastClock = now;
  deltaTime = step;
  time += static_cast<double>(step);

  // Beat: a change of the quarter of the bar triggers, never the first frame.
  const float x = 4.0f * barPhase;
  const int32_t newIndex = static_cast<int32_t>(std::floor(x)) & 3;
  if (frameCount != 0 && newIndex != beatIndex) {
    beatTriggered = true;
    beatCount += 1.0;
  } else {
    beatTriggered = false;
  }
  beatIndex = newIndex;

  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
  glViewport(hostViewport[0], hostViewport[1], width, height);
  // Hosts have been seen handing over the context with blending on, their program
  // bound, culling or a scissor box left on: nothing of it is trusted.
  setDrawState(clipDistances);
  if (glFailed) {
    // A clear ignores the viewport: the scissor box keeps it inside our area of a
    // framebuffer the host may share with other content.
    glEnable(GL_SCISSOR_TEST);
    glScissor(hostViewport[0], hostViewport[1], width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  } else {
    render();
  }
  restoreHostState(hostFbo, hostViewport);

  previousValues = values;
  ++frameCount;
  return FF_SUCCESS;
}

FFResult FxPlugin::SetTime(double) { return FF_SUCCESS; }

void FxPlugin::SetBeatInfo(float, float phase) {
  if (std::isfinite(phase)) {
    barPhase = phase - std::floor(phase);
    // phase - floor(phase) rounds to 1.0 for tiny negative phases; keep it in [0, 1).
    if (barPhase >= 1.0f) barPhase = 0.0f;
  }
}

FFResult FxPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport) currentViewport = *viewport;
  return FF_SUCCESS;
}

void FxPlugin::drawFullscreen(GlProgram& program) {
  program.setVec2("uRes", static_cast<float>(width), static_cast<float>(height));
  glBindVertexArray(emptyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

// ---- parameters ---------------------------------------------------------------------

int FxPlugin::addSlot(FFUInt32 type, float initial) {
  const int index = paramCount++;
  values.push_back(initial);
  previousValues.push_back(initial);
  textValues.emplace_back();
  pendingEvents.push_back(0);
  isTextParam.push_back(type == FF_TYPE_TEXT ? 1 : 0);
  return index;
}

void FxPlugin::rangeEnds(FFUInt32 index, float& low, float& high) const {
  const ffgl::ParamDecl* d = GetParamDecl(index);
  low = 0.0f;
  high = 1.0f;
  if (!d) return;
  if (d->type == FF_TYPE_OPTION) {
    high = d->elementNames.empty() ? 0.0f : static_cast<float>(d->elementNames.size() - 1);
  } else if (d->type == FF_TYPE_STANDARD) {
    low = d->range.min;
    high = d->range.max;
  }
}

FFUInt32 FxPlugin::declaredType(FFUInt32 index) const {
  const ffgl::ParamDecl* d = GetParamDecl(index);
  return d ? d->type : FF_TYPE_STANDARD;
}

int FxPlugin::addRangeParam(const char* name, float defaultValue, float min, float max, const char* group) {
  const int i = addSlot(FF_TYPE_STANDARD, defaultValue);
  const auto u = static_cast<FFUInt32>(i);
  SetParamInfo(u, name, FF_TYPE_STANDARD, defaultValue);
  SetParamDefault(u, defaultValue);  // the declaration clamps into [0, 1]; hosts need the real default
  SetParamRange(u, min, max);
  if (group) SetParamGroup(u, group);
  return i;
}

int FxPlugin::addOptionParam(const char* name, const std::vector<std::string>& elements, int defaultIndex,
                             const char* group) {
  const int i = addSlot(FF_TYPE_OPTION, static_cast<float>(defaultIndex));
  const auto u = static_cast<FFUInt32>(i);
  SetOptionParamInfo(u, name, static_cast<FFUInt32>(elements.size()), static_cast<float>(defaultIndex));
  for (size_t e = 0; e < elements.size(); ++e)
    SetParamElementInfo(u, static_cast<FFUInt32>(e), elements[e].c_str(), static_cast<float>(e));
  if (group) SetParamGroup(u, group);
  return i;
}

int FxPlugin::addBoolParam(const char* name, bool defaultOn, const char* group) {
  const int i = addSlot(FF_TYPE_BOOLEAN, defaultOn ? 1.0f : 0.0f);
  SetParamInfo(static_cast<FFUInt32>(i), name, FF_TYPE_BOOLEAN, defaultOn);
  if (group) SetParamGroup(static_cast<FFUInt32>(i), group);
  return i;
}

int FxPlugin::addEventParam(const char* name, const char* group) {
  const int i = addSlot(FF_TYPE_EVENT, 0.0f);
  SetParamInfo(static_cast<FFUInt32>(i), name, FF_TYPE_EVENT, false);
  if (group) SetParamGroup(static_cast<FFUInt32>(i), group);
  return i;
}

int FxPlugin::addTextParam(const char* name, const char* defaultText, const char* group) {
  const int i = addSlot(FF_TYPE_TEXT, 0.0f);
  const char* text = defaultText ? defaultText : "";
  SetParamInfo(static_cast<FFUInt32>(i), name, FF_TYPE_TEXT, text);
  textValues[static_cast<size_t>(i)] = text;
  if (group) SetParamGroup(static_cast<FFUInt32>(i), group);
  return i;
}

int FxPlugin::addColorParam(const char* name, float red, float green, float blue, const char* group) {
  const std::string base = name ? name : "";
  const std::string names[3] = {base, base + "_green", base + "_blue"};
  const FFUInt32 types[3] = {FF_TYPE_RED, FF_TYPE_GREEN, FF_TYPE_BLUE};
  const float defaults[3] = {red, green, blue};
  int first = -1;
  for (int c = 0; c < 3; ++c) {
    const int i = addSlot(types[c], defaults[c]);
    if (c == 0) first = i;
    SetParamInfo(static_cast<FFUInt32>(i), names[c].c_str(), types[c], defaults[c]);
    if (group) SetParamGroup(static_cast<FFUInt32>(i), group);
  }
  return first;
}

int optionIndex(float value, int count) {
  if (count < 1 || !(value > -1e8f)) return 0;  // NaN fails the comparison too
  if (value > 1e8f) return count - 1;
  const int i = static_cast<int>(std::round(value));
  return std::min(std::max(i, 0), count - 1);
}

int FxPlugin::option(int index) const {
  const ffgl::ParamDecl* d = index >= 0 ? GetParamDecl(static_cast<FFUInt32>(index)) : nullptr;
  if (!d || d->type != FF_TYPE_OPTION) return 0;
  return optionIndex(value(index), static_cast<int>(d->elementNames.size()));
}

float FxPlugin::rangedValue(int index) const {
  const float v = value(index);
  const ffgl::ParamDecl* d = index >= 0 ? GetParamDecl(static_cast<FFUInt32>(index)) : nullptr;
  if (!d || d->type != FF_TYPE_STANDARD) return v;
  return std::min(std::max(v, d->range.min), d->range.max);
}

const std::string& FxPlugin::textValue(int index) const {
  static const std::string kEmpty;
  if (index < 0 || index >= static_cast<int>(textValues.size())) return kEmpty;
  return textValues[static_cast<size_t>(index)];
}

bool FxPlugin::consumeEvent(int index) {
  if (index < 0 || index >= static_cast<int>(pendingEvents.size())) return false;
  uint8_t& e = pendingEvents[static_cast<size_t>(index)];
  if (!e) return false;
  e = 0;
  return true;
}

FFResult FxPlugin::SetFloatParameter(FFUInt32 index, float value) {
  if (index >= values.size()) return FF_FAIL;
  // A host's NaN says nothing: the value stays (on a fresh instance, the default). An
  // infinity is as far as the control goes: the nearest end of its range.
  if (std::isnan(value)) return FF_SUCCESS;
  if (std::isinf(value)) {
    float low = 0.0f, high = 1.0f;
    rangeEnds(index, low, high);
    value = value > 0.0f ? high : low;
  }
  const float old = values[index];
  values[index] = value;
  if (value > 0.5f && !(old > 0.5f) && declaredType(index) == FF_TYPE_EVENT) pendingEvents[index] = 1;
  return FF_SUCCESS;
}

float FxPlugin::GetFloatParameter(FFUInt32 index) { return index < values.size() ? values[index] : 0.0f; }

FFResult FxPlugin::SetTextParameter(FFUInt32 index, const char* text) {
  if (index >= textValues.size()) return FF_FAIL;
  const char* src = text ? text : "";
  size_t len = 0;
  while (len < kMaxTextBytes && src[len] != '\0') ++len;  // never reads past 1 MiB
  std::string& stored = textValues[index];
  if (stored.size() == len && stored.compare(0, len, src, len) == 0) return FF_SUCCESS;
  stored.assign(src, len);
  onTextParamChanged(static_cast<int>(index));
  return FF_SUCCESS;
}

const char* FxPlugin::GetTextParameter(FFUInt32 index) {
  return index < textValues.size() ? textValues[index].c_str() : "";
}

const char* FxPlugin::GetParameterDisplay(FFUInt32 index) {
  if (index >= values.size()) {
    displayText.clear();
    return displayText.c_str();
  }
  const FFUInt32 type = declaredType(index);
  if (isTextParam[index]) {
    displayText = textValues[index];
    return displayText.c_str();
  }
  char buf[64];
  const float v = values[index];
  if (type == FF_TYPE_OPTION) {
    // Clamp first: converting a huge float to int is undefined.
    double r = std::round(static_cast<double>(v));
    if (r > 2147483647.0) r = 2147483647.0;
    if (r < -2147483648.0) r = -2147483648.0;
    std::snprintf(buf, sizeof(buf), "%d", static_cast<int>(r));
  } else {
    const float a = std::fabs(v);
    std::snprintf(buf, sizeof(buf), a >= 100.0f ? "%.0f" : a >= 10.0f ? "%.1f" : "%.2f", static_cast<double>(v));
  }
  displayText = buf;
  return displayText.c_str();
}

}  // namespace fx
