// The FFGL dispatcher and the default plugin operations. Every path that a host can
// reach checks its pointers and indices and catches everything, so a bad request
// fails with the FFGL failure value instead of reaching the host as a crash.
//
// Sections: registry, parameter declarations, default operations, dispatcher.
#include "ffgl/plugin.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ffgl {
namespace {

// ---- registry -----------------------------------------------------------------------
// All of these are trivially destructible: de-initialise may arrive after the
// library's static destructors ran (seen in real hosts at process exit).
PluginInfo gInfo{};
bool gInfoRegistered = false;
PluginInfoStruct gInfoStruct{};
PluginExtendedInfoStruct gExtendedInfo{};
// Owned here: ensurePrototype creates it and FF_DEINITIALISE deletes it. Parameter names and text
// defaults returned by global queries point into it, so they die with it.
CFFGLPlugin* gPrototype = nullptr;

FFMixed mixedU32(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = nullptr;  // both readings agree: the high half is zero
  m.UIntValue = v;
  return m;
}

// The union has only a non-const pointer, hence the cast. Ownership of the target does not change.
FFMixed mixedPtr(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

// Going through uintptr_t zero-extends the code, so on 64-bit targets the pointer is
// 0x00000000FFFFFFFF, not all ones.
FFMixed failPointer() {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(static_cast<uintptr_t>(FF_FAIL));
  return m;
}

// Zero-fills first, so a short or null source leaves a zero tail. A source of dstSize or more
// characters fills the field with no terminator: a 20-character name leaves its first 16 in
// PluginName.
void copyFixed(char* dst, size_t dstSize, const char* src) {
  std::memset(dst, 0, dstSize);
  if (src == nullptr) return;
  for (size_t i = 0; i < dstSize && src[i] != '\0'; ++i) dst[i] = src[i];
}

}  // namespace

// Has to run before the host's first request, since until then info queries return null and no
// prototype can be made. The description and about pointers are stored, not their text, so the
// strings must stay valid for as long as the host may read them.
void registerPluginInfo(const PluginInfo& info) {
  gInfo = info;
  gInfoRegistered = true;
  gInfoStruct.APIMajorVersion = info.apiMajor;
  gInfoStruct.APIMinorVersion = info.apiMinor;
  copyFixed(gInfoStruct.PluginUniqueID, sizeof(gInfoStruct.PluginUniqueID), info.uniqueId);
  copyFixed(gInfoStruct.PluginName, sizeof(gInfoStruct.PluginName), info.name);
  gInfoStruct.PluginType = info.type;
  gExtendedInfo.PluginMajorVersion = info.pluginMajor;
  gExtendedInfo.PluginMinorVersion = info.pluginMinor;
  gExtendedInfo.Description = info.description;
  gExtendedInfo.About = info.about;
  gExtendedInfo.FreeFrameExtendedDataSize = 0;
  gExtendedInfo.FreeFrameExtendedDataBlock = nullptr;
}

const PluginInfo* pluginInfo() { return gInfoRegistered ? &gInfo : nullptr; }

// ---- parameter declarations ---------------------------------------------------------

ParamDecl& CFFGLPluginManager::slot(FFUInt32 index) {
  // Grows the list on demand, so declaring index 5 first also creates 0 to 4 with default
  // contents. Growth can move the elements, which invalidates earlier references and any name
  // pointer already given out; declare parameters before the host can query them.
  if (index >= params_.size()) params_.resize(index + 1);
  return params_[index];
}

// Redeclaring an index replaces its name, type, default and elements, but keeps its range, group,
// display name, visibility and default text.
void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue) {
  ParamDecl& p = slot(index);
  p.name = name ? name : "";
  p.type = type;
  // Only the standard type is limited to 0..1, so 1.7 becomes 1.0 there, while an option or
  // integer keeps the value it was given.
  p.defaultValue = type == FF_TYPE_STANDARD ? std::min(std::max(defaultValue, 0.0f), 1.0f) : defaultValue;
  p.elementNames.clear();
  p.elementValues.clear();
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue) {
  SetParamInfo(index, name, type, defaultValue ? 1.0f : 0.0f);
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, const char* defaultText) {
  // This call creates the slot, which makes the direct params_[index] access below valid.
  SetParamInfo(index, name, type, 0.0f);
  params_[index].defaultText = defaultText ? defaultText : "";
}

void CFFGLPluginManager::SetOptionParamInfo(FFUInt32 index, const char* name, FFUInt32 numElements,
                                            float defaultValue) {
  // Must come before the assigns, because SetParamInfo clears both element lists. The elements
  // start with empty names and value 0, to be filled in by SetParamElementInfo.
  SetParamInfo(index, name, FF_TYPE_OPTION, defaultValue);
  params_[index].elementNames.assign(numElements, std::string());
  params_[index].elementValues.assign(numElements, 0.0f);
}

void CFFGLPluginManager::SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* elementName,
                                             float value) {
  ParamDecl& p = slot(index);
  // Both lists grow together, so an index valid for one is valid for the other. Setting element 4
  // of a three-element option makes five, with element 3 left unnamed and 0.
  if (element >= p.elementNames.size()) {
    p.elementNames.resize(element + 1);
    p.elementValues.resize(element + 1, 0.0f);
  }
  p.elementNames[element] = elementName ? elementName : "";
  p.elementValues[element] = value;
}

void CFFGLPluginManager::SetParamRange(FFUInt32 index, float min, float max) { slot(index).range = {min, max}; }

void CFFGLPluginManager::SetParamGroup(FFUInt32 index, const char* group) { slot(index).group = group ? group : ""; }

void CFFGLPluginManager::SetParamDisplayName(FFUInt32 index, const char* displayName) {
  slot(index).displayName = displayName ? displayName : "";
}

void CFFGLPluginManager::SetParamVisibility(FFUInt32 index, bool visible) { slot(index).visible = visible; }

// Stores the value as given, without the 0..1 limit that SetParamInfo applies to standard
// parameters.
void CFFGLPluginManager::SetParamDefault(FFUInt32 index, float defaultValue) { slot(index).defaultValue = defaultValue; }

// ---- default operations -------------------------------------------------------------

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
  // A null viewport keeps the previous one.
  if (viewport) currentViewport = *viewport;
  return FF_SUCCESS;
}
FFResult CFFGLPlugin::DeInitGL() { return FF_SUCCESS; }
const char* CFFGLPlugin::GetParameterDisplay(FFUInt32) { return ""; }
// An inherited setter makes instantiate fail, since FF_FAIL for any default rejects the new
// object. A plugin that declares parameters must therefore override the setter for each kind it
// uses.
FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) { return FF_FAIL; }
FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) { return FF_FAIL; }
float CFFGLPlugin::GetFloatParameter(FFUInt32) { return 0.0f; }
const char* CFFGLPlugin::GetTextParameter(FFUInt32) { return ""; }
FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_FAIL; }
// Reports success although the time is ignored, so a plugin that has no use for it need not
// override this.
FFResult CFFGLPlugin::SetTime(double) { return FF_SUCCESS; }
void CFFGLPlugin::SetBeatInfo(float, float) {}
void CFFGLPlugin::SetHostInfo(const char*, const char*) {}
void CFFGLPlugin::SetSampleRate(FFUInt32) {}
FFUInt32 CFFGLPlugin::GetInputStatus(FFUInt32 channel) {
  // Depends only on the declared maximum, not on whether a texture is connected: with a maximum of
  // 1, channel 0 is in use and channel 1 gives FF_FAIL.
  return channel < GetMaxInputs() ? FF_INPUT_INUSE : FF_FAIL;
}
const char* CFFGLPlugin::GetShortName() { return nullptr; }
FFResult CFFGLPlugin::Connect() { return FF_SUCCESS; }
FFResult CFFGLPlugin::Disconnect() { return FF_SUCCESS; }
FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport) currentViewport = *viewport;
  return FF_SUCCESS;
}

// ---- dispatcher ---------------------------------------------------------------------
namespace {

// Creates the prototype that answers global parameter queries. Hosts may query
// before initialise, so every global query comes through here first.
CFFGLPlugin* ensurePrototype() {
  if (gPrototype) return gPrototype;
  // A failure is not remembered, so a query that comes before registration does not stop a later
  // one from succeeding.
  if (!gInfoRegistered || !gInfo.factory) return nullptr;
  CFFGLPlugin* p = nullptr;
  if (gInfo.factory(&p) != FF_SUCCESS) return nullptr;
  // If the factory reports success but leaves p null, gPrototype stays null and the caller sees a
  // failure.
  gPrototype = p;
  return gPrototype;
}

// Null stands for both a missing prototype and an index without a declaration, so callers need
// just one test.
const ParamDecl* protoParam(FFUInt32 index) {
  CFFGLPlugin* proto = ensurePrototype();
  return proto ? proto->GetParamDecl(index) : nullptr;
}

// Copies at most maxToWrite characters and writes no terminator, as hosts expect.
FFMixed copyToHostBuffer(GetStringStruct* s, const std::string& text) {
  // Without room to write, the call fails even for empty text. Empty text with a usable buffer
  // succeeds and leaves the buffer untouched.
  if (!s || s->stringBuffer.maxToWrite == 0 || !s->stringBuffer.address) return mixedU32(FF_FAIL);
  // Longer text is cut silently and still reported as success: "Colour" with maxToWrite 4 writes
  // "Colo".
  size_t n = std::min<size_t>(text.size(), s->stringBuffer.maxToWrite);
  if (n) std::memcpy(s->stringBuffer.address, text.data(), n);
  return mixedU32(FF_SUCCESS);
}

FFMixed instantiate(const FFGLViewportStruct* viewport) {
  if (!viewport || !gInfoRegistered) return failPointer();
  // The prototype supplies the defaults, so it must exist even when the host creates an instance
  // before initialising.
  CFFGLPlugin* proto = ensurePrototype();
  if (!proto) return failPointer();
  CFFGLPlugin* obj = nullptr;
  if (gInfo.factory(&obj) != FF_SUCCESS || !obj) return failPointer();
  // Defaults are applied before InitGL, so InitGL already sees valid parameter values, while the
  // setters run before any GL set-up and must not rely on it.
  for (FFUInt32 i = 0; i < proto->GetNumParams(); ++i) {
    const ParamDecl* d = proto->GetParamDecl(i);
    FFResult r = (d->type == FF_TYPE_TEXT || d->type == FF_TYPE_FILE)
                     ? obj->SetTextParameter(i, d->defaultText.c_str())
                     : obj->SetFloatParameter(i, d->defaultValue);
    // InitGL has not run yet, so the object is deleted without DeInitGL.
    if (r == FF_FAIL) {
      delete obj;
      return failPointer();
    }
  }
  if (obj->InitGL(viewport) != FF_SUCCESS) {
    // Lets the plugin release whatever InitGL had created before it failed, so DeInitGL has to
    // cope with a half-initialised object.
    obj->DeInitGL();
    delete obj;
    return failPointer();
  }
  // The host now holds the only reference and ends the object's life with FF_DEINSTANTIATE_GL. The
  // pointer goes out as a CFFGLPlugin*, the type plugMainDispatch casts it back to.
  return mixedPtr(obj);
}

FFMixed dispatchGlobal(FFUInt32 code, FFMixed in, bool& handled) {
  // handled separates "answered, with a failure" from "not one of these codes". It starts true,
  // and only the default case clears it to let the next dispatcher try.
  handled = true;
  switch (code) {
    case FF_GET_INFO:
      // The info structures are filled at registration, so both info queries work without creating
      // a prototype.
      return gInfoRegistered ? mixedPtr(&gInfoStruct) : mixedPtr(nullptr);
    case FF_GET_EXTENDED_INFO:
      return gInfoRegistered ? mixedPtr(&gExtendedInfo) : mixedPtr(nullptr);
    case FF_INITIALISE_V2:
      // Repeating the call is harmless, since an existing prototype is reused.
      return mixedU32(ensurePrototype() ? FF_SUCCESS : FF_FAIL);
    case FF_DEINITIALISE: {
      if (!gInfoRegistered) return mixedU32(FF_FAIL);
      CFFGLPlugin* p = gPrototype;
      // Cleared before the delete, so the global never points at a destroyed object. Calling again
      // still succeeds, and a later global query builds a new prototype.
      gPrototype = nullptr;
      delete p;
      return mixedU32(FF_SUCCESS);
    }
    case FF_GET_NUM_PARAMETERS: {
      CFFGLPlugin* proto = ensurePrototype();
      return mixedU32(proto ? proto->GetNumParams() : FF_FAIL);
    }
    case FF_GET_PARAMETER_NAME: {
      const ParamDecl* d = protoParam(in.UIntValue);
      return mixedPtr(d ? d->name.c_str() : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
      const ParamDecl* d = protoParam(in.UIntValue);
      if (!d) return mixedU32(FF_FAIL);
      // The parameter's type decides how the host must read the result: text and file defaults are
      // string pointers, others are float bits, so 0.5 comes back as 0x3F000000.
      if (d->type == FF_TYPE_TEXT || d->type == FF_TYPE_FILE) return mixedPtr(d->defaultText.c_str());
      return mixedU32(ffFloatBits(d->defaultValue));
    }
    case FF_GET_PARAMETER_TYPE: {
      const ParamDecl* d = protoParam(in.UIntValue);
      return mixedU32(d ? d->type : FF_FAIL);
    }
    case FF_GET_PARAMETER_USAGE: {
      const ParamDecl* d = protoParam(in.UIntValue);
      return mixedU32(d ? FF_USAGE_STANDARD : FF_FAIL);
    }
    case FF_GET_PLUGIN_CAPS: {
      CFFGLPlugin* proto = ensurePrototype();
      if (!proto) return mixedU32(FF_FALSE);
      switch (in.UIntValue) {
        case FF_CAP_SET_TIME: return mixedU32(proto->GetTimeSupported() ? FF_TRUE : FF_FALSE);
        case FF_CAP_MINIMUM_INPUT_FRAMES: return mixedU32(proto->GetMinInputs());
        case FF_CAP_MAXIMUM_INPUT_FRAMES: return mixedU32(proto->GetMaxInputs());
        case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
          return mixedU32(proto->GetTopLeftTextureOrientationSupported() ? FF_TRUE : FF_FALSE);
        default: return mixedU32(FF_FALSE);
      }
    }
    case FF_GET_PLUGIN_SHORT_NAME:
      return mixedPtr(nullptr);
    case FF_GET_RANGE: {
      auto* r = static_cast<GetRangeStruct*>(in.PointerValue);
      // Checks the prototype here so that a null declaration below can only mean an unknown index.
      if (!r || !ensurePrototype()) return mixedU32(FF_FAIL);
      const ParamDecl* d = protoParam(r->parameterNumber);
      // An unknown index gets the range 0..1 and success rather than a failure.
      r->range = d ? d->range : RangeStruct{0.0f, 1.0f};
      return mixedU32(FF_SUCCESS);
    }
    case FF_GET_PARAM_GROUP: {
      auto* s = static_cast<GetStringStruct*>(in.PointerValue);
      if (!s) return mixedU32(FF_FAIL);
      const ParamDecl* d = protoParam(s->parameterNumber);
      // An unknown index is treated like an empty group: success, with nothing written.
      return copyToHostBuffer(s, d ? d->group : std::string());
    }
    case FF_GET_THUMBNAIL: {
      auto* t = static_cast<GetThumbnailStruct*>(in.PointerValue);
      // Zeroes the size as well as failing, so a host that ignores the result finds an empty
      // image.
      if (t) t->width = t->height = 0;
      return mixedU32(FF_FAIL);
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
      return mixedU32(0);
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return mixedPtr(nullptr);
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return mixedU32(FF_FAIL);
    // Handled among the global codes because no instance exists yet; the result is the pointer the
    // host passes with later calls.
    case FF_INSTANTIATE_GL:
      return instantiate(static_cast<const FFGLViewportStruct*>(in.PointerValue));
    default:
      handled = false;
      return mixedU32(FF_FAIL);
  }
}

// Codes answered for an instance when given one, from the prototype otherwise.
FFMixed dispatchDual(FFUInt32 code, FFMixed in, CFFGLPlugin* inst, bool& handled) {
  handled = true;
  // An instance answers from its own declarations, so visibility or element changes made on it are
  // seen here. The prototype is created only when no instance was given.
  CFFGLPluginManager* src = inst ? static_cast<CFFGLPluginManager*>(inst) : ensurePrototype();
  switch (code) {
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
      const ParamDecl* d = src ? src->GetParamDecl(in.UIntValue) : nullptr;
      if (!d) return mixedU32(FF_FAIL);
      if (d->type == FF_TYPE_OPTION) return mixedU32(static_cast<FFUInt32>(d->elementNames.size()));
      // Booleans and files have no elements; the remaining types count as a single one.
      return mixedU32(d->type == FF_TYPE_BOOLEAN || d->type == FF_TYPE_FILE ? 0 : 1);
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
      auto* s = static_cast<GetParameterElementNameStruct*>(in.PointerValue);
      const ParamDecl* d = (s && src) ? src->GetParamDecl(s->ParameterNumber) : nullptr;
      // The size check also covers parameters that are not options, whose element lists are
      // normally empty.
      if (!d || s->ElementNumber >= d->elementNames.size()) return mixedPtr(nullptr);
      return mixedPtr(d->elementNames[s->ElementNumber].c_str());
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
      auto* s = static_cast<GetParameterElementValueStruct*>(in.PointerValue);
      const ParamDecl* d = (s && src) ? src->GetParamDecl(s->ParameterNumber) : nullptr;
      if (!d || s->ElementNumber >= d->elementValues.size()) return mixedU32(FF_FAIL);
      return mixedU32(ffFloatBits(d->elementValues[s->ElementNumber]));
    }
    case FF_GET_PARAMETER_VISIBILITY: {
      const ParamDecl* d = src ? src->GetParamDecl(in.UIntValue) : nullptr;
      if (!d) return mixedU32(FF_FAIL);
      return mixedU32(d->visible ? 1u : 0u);
    }
    default:
      handled = false;
      return mixedU32(FF_FAIL);
  }
}

FFMixed dispatchInstance(FFUInt32 code, FFMixed in, CFFGLPlugin* inst) {
  if (!inst) return code == FF_GET_PARAMETER_DISPLAY ? failPointer() : mixedU32(FF_FAIL);
  switch (code) {
    case FF_GET_PARAMETER_DISPLAY: {
      // The index is checked against the prototype's declarations, and only then is the instance
      // asked for its text.
      const ParamDecl* d = protoParam(in.UIntValue);
      if (!d) return mixedPtr(nullptr);
      return mixedPtr(inst->GetParameterDisplay(in.UIntValue));
    }
    case FF_SET_PARAMETER: {
      auto* s = static_cast<SetParameterStruct*>(in.PointerValue);
      if (!s) return mixedU32(FF_FAIL);
      // The declared type picks the union member to read, since taking float bits as a pointer
      // would make SetTextParameter follow a meaningless address. An unknown index falls through
      // to SetFloatParameter, so the plugin's setter has to reject it.
      const ParamDecl* d = protoParam(s->ParameterNumber);
      if (d && (d->type == FF_TYPE_TEXT || d->type == FF_TYPE_FILE))
        return mixedU32(inst->SetTextParameter(s->ParameterNumber,
                                               static_cast<const char*>(s->NewParameterValue.PointerValue)));
      return mixedU32(inst->SetFloatParameter(s->ParameterNumber, ffBitsFloat(s->NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER: {
      // Chooses the same way as FF_SET_PARAMETER, so a text parameter returns a pointer to the
      // plugin's string. That string must outlive this call.
      const ParamDecl* d = protoParam(in.UIntValue);
      if (d && (d->type == FF_TYPE_TEXT || d->type == FF_TYPE_FILE))
        return mixedPtr(inst->GetTextParameter(in.UIntValue));
      return mixedU32(ffFloatBits(inst->GetFloatParameter(in.UIntValue)));
    }
    case FF_GET_INPUT_STATUS:
      return mixedU32(inst->GetInputStatus(in.UIntValue));
    case FF_PROCESS_OPENGL: {
      auto* frame = static_cast<ProcessOpenGLStruct*>(in.PointerValue);
      if (!frame) return mixedU32(FF_FAIL);
      return mixedU32(inst->ProcessOpenGL(frame));
    }
    case FF_DEINSTANTIATE_GL:
      // GL objects are released while the instance is still whole. The result is ignored and the
      // delete always follows a normal return, after which the host's pointer is dead.
      inst->DeInitGL();
      delete inst;
      return mixedU32(FF_SUCCESS);
    case FF_SET_TIME: {
      // The time arrives as a pointer to a double, because a double would not fit the union on
      // 32-bit targets.
      auto* t = static_cast<const double*>(in.PointerValue);
      if (!t) return mixedU32(FF_FAIL);
      return mixedU32(inst->SetTime(*t));
    }
    case FF_CONNECT:
      return mixedU32(inst->Connect());
    case FF_DISCONNECT:
      return mixedU32(inst->Disconnect());
    case FF_RESIZE:
      // A null viewport is passed on, so an override of Resize must test for it as the default one
      // does.
      return mixedU32(inst->Resize(static_cast<const FFGLViewportStruct*>(in.PointerValue)));
    case FF_SET_BEATINFO: {
      auto* b = static_cast<const SetBeatinfoStruct*>(in.PointerValue);
      if (!b) return mixedU32(FF_FAIL);
      inst->SetBeatInfo(b->bpm, b->barPhase);
      return mixedU32(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
      auto* h = static_cast<const SetHostinfoStruct*>(in.PointerValue);
      if (!h) return mixedU32(FF_FAIL);
      // Null strings become empty ones, so SetHostInfo never receives null.
      inst->SetHostInfo(h->name ? h->name : "", h->version ? h->version : "");
      return mixedU32(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE:
      inst->SetSampleRate(in.UIntValue);
      return mixedU32(FF_SUCCESS);
    case FF_GET_PARAMETER_EVENTS: {
      auto* e = static_cast<GetParamEventsStruct*>(in.PointerValue);
      if (!e) return mixedU32(FF_FAIL);
      // numEvents carries the buffer's capacity on the way in, so leaving it alone would tell the
      // host that many events are waiting.
      e->numEvents = 0;  // this layer never raises parameter events
      return mixedU32(FF_SUCCESS);
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
      auto* s = static_cast<GetStringStruct*>(in.PointerValue);
      if (!s) return mixedU32(FF_FAIL);
      // Read from the instance, unlike the group name, so a display name can differ between
      // instances.
      const ParamDecl* d = inst->GetParamDecl(s->parameterNumber);
      return copyToHostBuffer(s, d ? d->displayName : std::string());
    }
    case FF_SET_PARAMETER_ELEMENT_VALUE:  // no buffer parameters here
    case FF_ENABLE_PLUGIN_CAP:            // top-left orientation is not offered
    default:
      return mixedU32(FF_FAIL);
  }
}

}  // namespace

// Offers a code to the three dispatchers in turn: FF_GET_INFO stops at the first,
// FF_GET_PARAMETER_VISIBILITY at the second, and FF_SET_PARAMETER reaches the third. The instance
// must be null or a pointer from FF_INSTANTIATE_GL that has not been deinstantiated, since the
// cast cannot check it. An exception from the factory or a plugin method ends here as FF_FAIL.
FFMixed plugMainDispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instance) {
  try {
    bool handled = false;
    FFMixed r = dispatchGlobal(functionCode, inputValue, handled);
    if (handled) return r;
    auto* inst = static_cast<CFFGLPlugin*>(instance);
    r = dispatchDual(functionCode, inputValue, inst, handled);
    if (handled) return r;
    return dispatchInstance(functionCode, inputValue, inst);
  } catch (...) {
    // Nothing may escape into the host. Pointer codes read this as "no result".
    return mixedU32(FF_FAIL);
  }
}

}  // namespace ffgl
