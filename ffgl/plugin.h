// Our small FFGL 2.1 SDK layer: the plugin-information registry, the parameter
// declarations by index (CFFGLPluginManager), the overridable plugin operations
// (CFFGLPlugin) and the dispatcher behind plugMain. No GL calls here except through
// the plugin's own virtual operations. Runs on whatever host thread calls plugMain.
#pragma once

#include <string>
#include <vector>

#include "ffgl/ffgl_abi.h"

namespace ffgl {

class CFFGLPlugin;

// Creates one plugin object on the heap. Returns FF_SUCCESS and the object, or FF_FAIL.
using FactoryFn = FFResult (*)(CFFGLPlugin** out);

// The process-wide plugin description. Kept trivially destructible on purpose:
// some hosts call de-initialise from their own static destructors, after ours ran.
struct PluginInfo {
  FactoryFn factory;
  const char* uniqueId;     // 4 characters
  const char* name;         // up to 16 characters are reported
  FFUInt32 apiMajor;
  FFUInt32 apiMinor;
  FFUInt32 pluginMajor;
  FFUInt32 pluginMinor;
  FFUInt32 type;            // FF_EFFECT, FF_SOURCE, FF_MIXER
  const char* description;
  const char* about;
};

// Registers the plugin information; called once from a static initialiser of the plugin.
// Fills the two records that codes 0 and 13 hand out.
void registerPluginInfo(const PluginInfo& info);
const PluginInfo* pluginInfo();

// One declared parameter (what the host sees through codes 5, 6, 15, 31, 35, 36, 41, 45, 50, 51).
struct ParamDecl {
  std::string name;
  FFUInt32 type = FF_TYPE_STANDARD;
  float defaultValue = 0.0f;
  std::string defaultText;
  RangeStruct range{0.0f, 1.0f};
  std::string group;
  std::string displayName;
  bool visible = true;
  std::vector<std::string> elementNames;
  std::vector<float> elementValues;
};

class CFFGLPluginManager {
 public:
  virtual ~CFFGLPluginManager() = default;

  // ---- what the dispatcher reads ----------------------------------------------------
  FFUInt32 GetNumParams() const { return static_cast<FFUInt32>(params_.size()); }
  const ParamDecl* GetParamDecl(FFUInt32 index) const { return index < params_.size() ? &params_[index] : nullptr; }
  FFUInt32 GetMinInputs() const { return minInputs_; }
  FFUInt32 GetMaxInputs() const { return maxInputs_; }
  bool GetTimeSupported() const { return timeSupported_; }
  bool GetTopLeftTextureOrientationSupported() const { return topLeftSupported_; }

 protected:
  explicit CFFGLPluginManager(bool supportTopLeftTextureOrientation = false)
      : topLeftSupported_(supportTopLeftTextureOrientation) {}

  // Declarations by index. Indices must be dense from 0 upward, in order.
  // Like the SDK we follow, a standard parameter's default is clamped into [0, 1]
  // here; SetParamDefault writes a default back unchanged.
  void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue);
  void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue);
  void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, const char* defaultText);
  void SetOptionParamInfo(FFUInt32 index, const char* name, FFUInt32 numElements, float defaultValue);
  void SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* elementName, float value);
  void SetParamRange(FFUInt32 index, float min, float max);
  void SetParamGroup(FFUInt32 index, const char* group);
  void SetParamDisplayName(FFUInt32 index, const char* displayName);
  void SetParamVisibility(FFUInt32 index, bool visible);
  void SetParamDefault(FFUInt32 index, float defaultValue);

  void SetMinInputs(FFUInt32 n) { minInputs_ = n; }
  void SetMaxInputs(FFUInt32 n) { maxInputs_ = n; }
  void SetTimeSupported(bool on) { timeSupported_ = on; }

  // The viewport of the instantiation, later replaced by resize.
  FFGLViewportStruct currentViewport{0, 0, 0, 0};

 private:
  ParamDecl& slot(FFUInt32 index);

  std::vector<ParamDecl> params_;
  FFUInt32 minInputs_ = 1;
  FFUInt32 maxInputs_ = 1;
  bool timeSupported_ = true;
  bool topLeftSupported_ = false;
};

// The operations a plugin overrides, in the order hosts reach them.
class CFFGLPlugin : public CFFGLPluginManager {
 public:
  ~CFFGLPlugin() override = default;

  virtual FFResult InitGL(const FFGLViewportStruct* viewport);
  virtual FFResult DeInitGL();
  virtual const char* GetParameterDisplay(FFUInt32 index);
  virtual FFResult SetFloatParameter(FFUInt32 index, float value);
  virtual FFResult SetTextParameter(FFUInt32 index, const char* text);
  virtual float GetFloatParameter(FFUInt32 index);
  virtual const char* GetTextParameter(FFUInt32 index);
  virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* frame);
  virtual FFResult SetTime(double seconds);
  virtual void SetBeatInfo(float bpm, float barPhase);
  virtual void SetHostInfo(const char* name, const char* version);
  virtual void SetSampleRate(FFUInt32 rate);
  virtual FFUInt32 GetInputStatus(FFUInt32 channel);
  virtual const char* GetShortName();
  virtual FFResult Connect();
  virtual FFResult Disconnect();
  virtual FFResult Resize(const FFGLViewportStruct* viewport);

 protected:
  using CFFGLPluginManager::CFFGLPluginManager;
};

// The dispatcher. The shared library's exported plugMain forwards here; in-process
// hosts (tests, the render tool) may call it directly.
FFMixed plugMainDispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instance);

}  // namespace ffgl
