// fx::FxPlugin: the framework base of an effect. Turns the host's GL lifecycle into
// four hooks (initGL, deinitGL, render, onTextParamChanged), keeps the frame clock,
// the beat trigger and the description of the host's input and output, restores the
// host's GL state after every call, and stores and declares the parameters.
// Host thread only (the one owning the GL context); nothing here takes a lock.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/plugin.h"
#include "fx/gl.h"

namespace fx {

// An option's element index from whatever float a host sent: rounded to the nearest
// integer (halves away from zero) and clamped into [0, count - 1]; values below -1e8
// (and NaN) count as the first element, above 1e8 as the last. Example with 4
// elements: -1 -> 0, 1.5 -> 2, 4 -> 3, 1e30 -> 3. A count below 1 gives 0.
int optionIndex(float value, int count);


class FxPlugin : public ffgl::CFFGLPlugin {
 public:
  // The plugin's identity record (the one the FFGL layer hands out): its name goes
  // into the GL-initialisation failure message, its type says whether it takes an
  // input (a source takes none).
  explicit FxPlugin(const ffgl::PluginInfo& info);
  ~FxPlugin() override = default;

  // ---- host operations (the SDK calls these) ----------------------------------------
  FFResult InitGL(const FFGLViewportStruct* viewport) override;
  FFResult DeInitGL() override;
  const char* GetParameterDisplay(FFUInt32 index) override;
  FFResult SetFloatParameter(FFUInt32 index, float value) override;
  FFResult SetTextParameter(FFUInt32 index, const char* text) override;
  float GetFloatParameter(FFUInt32 index) override;
  const char* GetTextParameter(FFUInt32 index) override;
  FFResult ProcessOpenGL(ProcessOpenGLStruct* frame) override;
  FFResult SetTime(double seconds) override;
  void SetBeatInfo(float bpm, float barPhase) override;
  FFResult Resize(const FFGLViewportStruct* viewport) override;

  // ---- effect hooks -----------------------------------------------------------------
  // GLEW is ready, emptyVao exists; width/height are still 0. False keeps every
  // later frame cleared; not retried.
  virtual bool initGL() = 0;
  // Called once after every initGL, successful or not; releases every GL object.
  virtual void deinitGL() = 0;
  // Once per frame with hostFbo bound and the viewport set.
  virtual void render() = 0;
  // A text parameter took a new value (host thread, no GL guarantee).
  virtual void onTextParamChanged(int index);

  // ---- queries for the effect (cheap, no allocation) --------------------------------
  float value(int index) const {
    return index >= 0 && index < static_cast<int>(values.size()) ? values[static_cast<size_t>(index)] : 0.0f;
  }
  // An option parameter's element index, always inside its element list (optionIndex).
  // Every read of an option goes through here. An invalid index, or a parameter that is
  // not an option, reads as 0 (the first element).
  int option(int index) const;
  // A ranged parameter's value clamped into its declared range (others: the value).
  // Hosts may send anything; the effect's work must stay bounded by the ranges.
  float rangedValue(int index) const;
  const std::string& textValue(int index) const;
  bool consumeEvent(int index);
  bool valueChanged(int index) const {
    return index >= 0 && index < static_cast<int>(values.size()) &&
           values[static_cast<size_t>(index)] != previousValues[static_cast<size_t>(index)];
  }
  int parameterCount() const { return paramCount; }

  // Draws the full-screen triangle with a program already in use; sets uRes.
  void drawFullscreen(GlProgram& program);

 protected:
  // ---- registration (constructor only); each returns the new index ------------------
  int addRangeParam(const char* name, float defaultValue, float min, float max, const char* group);
  int addOptionParam(const char* name, const std::vector<std::string>& elements, int defaultIndex,
                     const char* group);
  int addBoolParam(const char* name, bool defaultOn, const char* group);
  int addEventParam(const char* name, const char* group);
  int addTextParam(const char* name, const char* defaultText, const char* group);
  // Three parameters: name (red), name + "_green", name + "_blue". Returns the red index.
  int addColorParam(const char* name, float red, float green, float blue, const char* group);

  // ---- frame fields -----------------------------------------------------------------
  int32_t width = 0;            // output size in pixels, refreshed each frame
  int32_t height = 0;
  double time = 0.0;            // seconds, sum of all frame steps
  float deltaTime = 0.0f;       // this frame's step, seconds
  float barPhase = 0.0f;        // host bar phase wrapped into [0, 1)
  double beatCount = 0.0;       // frames on which beatTriggered was true
  bool beatTriggered = false;   // the beat index changed since the previous frame
  int32_t beatIndex = 0;        // 0..3 within the bar
  uint64_t frameCount = 0;      // frames completed; 0 while the first renders
  GLuint inputTexture = 0;      // the host's first input, 0 when none
  float inputMaxU = 1.0f;       // used width / allocated width of that texture
  float inputMaxV = 1.0f;
  int32_t inputWidth = 0;       // used size of that texture in texels, 0 when none
  int32_t inputHeight = 0;
  GLuint hostFbo = 0;           // framebuffer the output goes into
  int32_t hostViewport[4] = {0, 0, 0, 0};
  GLuint emptyVao = 0;          // attribute-less vertex array for generated vertices
  int32_t clipDistances = 0;    // GL_MAX_CLIP_DISTANCES, read at GL initialisation
  const char* pluginName = "";  // from the identity record

  // ---- parameter storage, one entry per parameter -----------------------------------
  std::vector<float> values;
  std::vector<float> previousValues;   // values at the end of the previous frame
  std::vector<std::string> textValues;
  std::vector<uint8_t> pendingEvents;  // 1 = an event rose past 0.5, not consumed yet
  std::vector<uint8_t> isTextParam;
  std::string displayText;             // backs the pointer of the last display request
  int32_t paramCount = 0;

  double lastClock = -1.0;  // previous monotonicSeconds reading; negative = no frame yet
  bool glReady = false;
  bool glFailed = false;

 private:
  int addSlot(FFUInt32 type, float initial);
  FFUInt32 declaredType(FFUInt32 index) const;
  // Where an infinity lands: a ranged parameter's declared range, an option's first and
  // last element, 0 and 1 for the others.
  void rangeEnds(FFUInt32 index, float& low, float& high) const;
};

}  // namespace fx
