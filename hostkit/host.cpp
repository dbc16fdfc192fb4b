// hostkit host: plugin loading, the plugMain call helpers, input and output textures.
#include "hostkit/host.h"

#include <cstring>

#include "hostkit/dynlib.h"
#include "hostkit/gl_debug.h"

namespace hostkit {

// ---- log capture --------------------------------------------------------------------
namespace {
// A null message is kept as an empty line, so the number of lines still equals the number of
// calls.
void FFGL_CALL captureLog(const char* message) { loggedLines().emplace_back(message ? message : ""); }
}  // namespace

std::vector<std::string>& loggedLines() {
  static std::vector<std::string>* lines = new std::vector<std::string>();  // outlives plugin statics
  return *lines;
}

void clearLog() { loggedLines().clear(); }

// ---- plugin library -----------------------------------------------------------------

PluginLibrary::~PluginLibrary() { close(); }

// Any earlier library is closed first, so a failed open leaves nothing loaded. plugMain is
// required; SetLogCallback may be absent, and installLogCallback() then does nothing.
bool PluginLibrary::open(const std::string& path, std::string* error) {
  close();
  handle = loadLibrary(path, error);
  if (!handle) return false;
  plugMain = reinterpret_cast<FFPlugMainFn>(findSymbol(handle, "plugMain"));
  setLogCallback = reinterpret_cast<FFSetLogCallbackFn>(findSymbol(handle, "SetLogCallback"));
  if (!plugMain) {
    if (error) *error = "no plugMain in " + path;
    close();
    return false;
  }
  return true;
}

// `handle` stays null in this mode, so a later close() forgets the two functions without unloading
// anything.
void PluginLibrary::useInProcess(FFPlugMainFn main, FFSetLogCallbackFn setLog) {
  close();
  plugMain = main;
  setLogCallback = setLog;
}

// The function pointers lead into the library's code and are dead once it is unloaded, so they are
// cleared with the handle.
void PluginLibrary::close() {
  unloadLibrary(handle);
  handle = nullptr;
  plugMain = nullptr;
  setLogCallback = nullptr;
}

// ---- textures -----------------------------------------------------------------------

void InputTexture::upload(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t hwW, uint32_t hwH,
                          GLenum internalFormat) {
  // The storage may be larger than the picture but never smaller: a width of 100 with hwW 64 gives
  // 100, with hwW 128 it gives 128 and leaves 28 columns of padding.
  hwW = hwW < w ? w : hwW;
  hwH = hwH < h ? h : hwH;
  if (id == 0) glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Storage is allocated again only when its size or format changes. release() zeroes the stored
  // sizes, so a new texture name passes this test as well.
  if (hwW != hwWidth || hwH != hwHeight || internalFormat != format) {
    format = internalFormat;
    // Zeros give the padding outside the picture a defined content, transparent black, instead of
    // whatever the driver had in that memory.
    std::vector<uint8_t> zero(static_cast<size_t>(hwW) * hwH * 4, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(hwW), static_cast<GLsizei>(hwH), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, zero.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  width = w;
  height = h;
  hwWidth = hwW;
  hwHeight = hwH;
  // Picture rows arrive top first; GL's row 0 is the bottom.
  std::vector<uint8_t> flipped(static_cast<size_t>(w) * h * 4);
  // With h = 3, texture row 0 takes picture row 2, row 1 takes row 1 and row 2 takes row 0.
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&flipped[static_cast<size_t>(y) * w * 4], pixels + static_cast<size_t>(h - 1 - y) * w * 4,
                static_cast<size_t>(w) * 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Writes only the w by h corner at the origin; padding beyond it is not touched.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                  GL_UNSIGNED_BYTE, flipped.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void InputTexture::release() {
  if (id) glDeleteTextures(1, &id);
  id = 0;
  width = height = hwWidth = hwHeight = 0;
  format = GL_RGBA8;
}

// Keeps the current framebuffer when every property matches, otherwise releases it and builds a
// new one. The result tells whether the new framebuffer is complete. Framebuffer 0 is bound after
// a rebuild, while the early return changes no binding.
bool OutputTarget::ensure(int w, int h, GLenum colorFormat, bool withDepthStencil, int sampleCount) {
  if (fbo && w == width && h == height && colorFormat == format && withDepthStencil == (depthStencil != 0) &&
      sampleCount == samples)
    return true;
  release();
  format = colorFormat;
  // Zero or a negative count means an ordinary single-sampled texture; a positive count means a
  // multisampled renderbuffer, which cannot be sampled and is read through a resolve.
  samples = sampleCount > 0 ? sampleCount : 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (samples > 0) {
    glGenRenderbuffers(1, &colorBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
  } else {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  if (withDepthStencil) {
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    // With 0 samples this call is the same as glRenderbufferStorage, so one line serves both
    // cases. The count has to match the colour attachment's, or the framebuffer is incomplete.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  width = w;
  height = h;
  return ok;
}

// Leaves this framebuffer bound and the viewport covering all of it; only the clear colour returns
// to GL's default.
void OutputTarget::clear(float r, float g, float b, float a) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width, height);
  glClearColor(r, g, b, a);
  glClearDepth(1.0);
  glClearStencil(0);
  // Depth and stencil are cleared only when the target has them.
  glClear(GL_COLOR_BUFFER_BIT | (depthStencil ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0u));
  glClearColor(0, 0, 0, 0);
}

// Returns RGBA bytes with the top row first, the order InputTexture::upload() takes, and leaves
// this target's framebuffer bound.
std::vector<uint8_t> OutputTarget::read() const {
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t> out(raw.size());
  GLuint resolveFbo = 0, resolveTexture = 0;
  if (samples > 0) {
    // Resolved into a single-sampled copy of the same format, then read from there.
    glGenTextures(1, &resolveTexture);
    glBindTexture(GL_TEXTURE_2D, resolveTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &resolveFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveTexture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // glReadPixels cannot read a multisampled framebuffer, so the blit averages the samples first.
    // A resolve needs equal rectangles on both sides, hence the copy at full size.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, samples > 0 ? resolveFbo : fbo);
  // Rows are width * 4 bytes, already a multiple of 4, so GL adds no padding and `raw` can be
  // indexed tightly.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  for (int y = 0; y < height; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * width * 4], &raw[static_cast<size_t>(height - 1 - y) * width * 4],
                static_cast<size_t>(width) * 4);
  if (resolveFbo) {
    // Binds the target again before the copy goes: deleting the bound framebuffer would drop the
    // binding to 0, and the caller would find a different one than in the single-sampled case.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDeleteFramebuffers(1, &resolveFbo);
    glDeleteTextures(1, &resolveTexture);
  }
  return out;
}

// GL ignores nothing but zero names quietly here, and the fields are zeroed afterwards, so a
// repeated call does no work and ensure() sees that it must rebuild.
void OutputTarget::release() {
  if (fbo) glDeleteFramebuffers(1, &fbo);
  if (texture) glDeleteTextures(1, &texture);
  if (depthStencil) glDeleteRenderbuffers(1, &depthStencil);
  if (colorBuffer) glDeleteRenderbuffers(1, &colorBuffer);
  fbo = texture = depthStencil = colorBuffer = 0;
  width = height = samples = 0;
  format = GL_RGBA8;
}

// ---- plugMain calls -----------------------------------------------------------------

FFMixed Host::callValue(uint32_t code, uint32_t v, FFInstanceID instance) {
  FFMixed m;
  // A 32-bit argument fills only half of the 64-bit union. In this mode the other half holds
  // noise, so a plugin that reads more than UIntValue gets a wrong number.
  if (garbageUpperBits) {
    // One xorshift step gives new noise for each call. A state of zero would stay zero, so
    // `garbage` must start from something else.
    garbage ^= garbage << 13;
    garbage ^= garbage >> 7;
    garbage ^= garbage << 17;
    uint64_t bits = (garbage & 0xFFFFFFFF00000000ull) | v;
    std::memcpy(&m, &bits, sizeof(m));
  } else {
    // Writing the pointer first clears the whole union; the upper half is then zero after the
    // 32-bit write.
    m.PointerValue = nullptr;
    m.UIntValue = v;
  }
  return callPlugin(code, m, instance);
}

FFMixed Host::callPointer(uint32_t code, const void* p, FFInstanceID instance) {
  FFMixed m;
  // The union has no const pointer, so constness is dropped here; callers pass their own structs
  // or a local copy.
  m.PointerValue = const_cast<void*>(p);
  return callPlugin(code, m, instance);
}

// Both call helpers end here, so debug messages raised during any of these plugMain calls are
// marked as the plugin's. A plugin must have been opened or set in process before, since the
// pointer is not tested.
FFMixed Host::callPlugin(uint32_t code, FFMixed value, FFInstanceID instance) {
  gldebug::enterPlugin();
  const FFMixed result = lib.plugMain(code, value, instance);
  gldebug::leavePlugin();
  return result;
}

void Host::installLogCallback() {
  if (lib.setLogCallback) lib.setLogCallback(captureLog);
}

// The pointer is handed on as the plugin gave it, without a copy, so it must not be used after the
// library is closed.
const PluginInfoStruct* Host::info() {
  return static_cast<const PluginInfoStruct*>(callValue(FF_GET_INFO, 0, nullptr).PointerValue);
}

const PluginExtendedInfoStruct* Host::extendedInfo() {
  return static_cast<const PluginExtendedInfoStruct*>(callValue(FF_GET_EXTENDED_INFO, 0, nullptr).PointerValue);
}

bool Host::initialise() { return callValue(FF_INITIALISE_V2, 0, nullptr).UIntValue == FF_SUCCESS; }
bool Host::deinitialise() { return callValue(FF_DEINITIALISE, 0, nullptr).UIntValue == FF_SUCCESS; }
uint32_t Host::capability(uint32_t cap) { return callValue(FF_GET_PLUGIN_CAPS, cap, nullptr).UIntValue; }
uint32_t Host::parameterCount() { return callValue(FF_GET_NUM_PARAMETERS, 0, nullptr).UIntValue; }

// Gathers one parameter's description through a series of separate queries, all without an
// instance.
ParamInfo Host::parameter(uint32_t index) {
  ParamInfo p;
  const char* name = static_cast<const char*>(callValue(FF_GET_PARAMETER_NAME, index, nullptr).PointerValue);
  if (name) p.name = name;
  p.type = callValue(FF_GET_PARAMETER_TYPE, index, nullptr).UIntValue;
  FFMixed def = callValue(FF_GET_PARAMETER_DEFAULT, index, nullptr);
  // Text and file defaults arrive as a pointer, all others as the bits of a float in UIntValue;
  // the type therefore has to be known before the default is read.
  if (p.type == FF_TYPE_TEXT || p.type == FF_TYPE_FILE) {
    if (def.PointerValue) p.defaultText = static_cast<const char*>(def.PointerValue);
  } else {
    p.defaultValue = ffBitsFloat(def.UIntValue);
  }
  // Preset to 0..1, which remains when the plugin leaves the struct alone; the call's result is
  // not looked at.
  GetRangeStruct r{index, {0.0f, 1.0f}};
  callPointer(FF_GET_RANGE, &r, nullptr);
  p.min = r.range.min;
  p.max = r.range.max;
  char group[64] = {0};
  // The plugin is told 63 of the 64 bytes, so the last zero stays as the terminator even when the
  // group name fills the space.
  GetStringStruct gs{index, {group, 63}};
  callPointer(FF_GET_PARAM_GROUP, &gs, nullptr);
  p.group = group;
  if (p.type == FF_TYPE_OPTION) {
    uint32_t n = callValue(FF_GET_NUM_PARAMETER_ELEMENTS, index, nullptr).UIntValue;
    // FF_FAIL as the count means no elements, not a huge number of them. Name and value are pushed
    // in the same round, so the two lists share their indices.
    for (uint32_t e = 0; e < n && n != FF_FAIL; ++e) {
      GetParameterElementNameStruct q{index, e};
      const char* en = static_cast<const char*>(callPointer(FF_GET_PARAMETER_ELEMENT_NAME, &q, nullptr).PointerValue);
      p.elementNames.emplace_back(en ? en : "");
      p.elementValues.push_back(ffBitsFloat(callPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &q, nullptr).UIntValue));
    }
  }
  return p;
}

std::vector<ParamInfo> Host::parameters() {
  std::vector<ParamInfo> all;
  uint32_t n = parameterCount();
  if (n == FF_FAIL) return all;
  for (uint32_t i = 0; i < n; ++i) all.push_back(parameter(i));
  return all;
}

// Asks for names only, which is cheaper than parameters(). The comparison is exact, the first
// match wins, and -1 stands for no match or a failed count.
int Host::findParameter(const std::string& name) {
  uint32_t n = parameterCount();
  if (n == FF_FAIL) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    const char* pn = static_cast<const char*>(callValue(FF_GET_PARAMETER_NAME, i, nullptr).PointerValue);
    if (pn && name == pn) return static_cast<int>(i);
  }
  return -1;
}

FFInstanceID Host::instantiate(uint32_t width, uint32_t height) {
  return instantiate(FFGLViewportStruct{0, 0, width, height});
}

FFInstanceID Host::instantiate(const FFGLViewportStruct& viewport) {
  // Both disturbances need a current GL context. leaveHostile() comes second, so where the two set
  // the same state, its values are the ones the plugin meets.
  if (leaveStateBound) dirtyState();
  leaveHostile(static_cast<int>(viewport.width), static_cast<int>(viewport.height));
  // A local copy, because the call takes a pointer without const and the caller's viewport must
  // stay as it was.
  FFGLViewportStruct vp = viewport;
  void* p = callPointer(FF_INSTANTIATE_GL, &vp, nullptr).PointerValue;
  // Failure can come as a null pointer or as FF_FAIL in the pointer's place; both become null for
  // the caller.
  if (p == nullptr || reinterpret_cast<uintptr_t>(p) == FF_FAIL) return nullptr;
  return p;
}

bool Host::deinstantiate(FFInstanceID instance) {
  if (leaveStateBound) dirtyState();
  // No size is passed to this call, so the one remembered by the last leaveHostile() is used
  // again.
  leaveHostile(hostileWidth, hostileHeight);
  return callValue(FF_DEINSTANTIATE_GL, 0, instance).UIntValue == FF_SUCCESS;
}

bool Host::setFloat(FFInstanceID instance, uint32_t index, float value) {
  SetParameterStruct s{};
  s.ParameterNumber = index;
  if (garbageUpperBits) {
    // For 1.0 the whole value is 0xDEADBEEF3F800000: the lower half is the float's bits, the upper
    // half must be ignored by the plugin.
    uint64_t bits = 0xDEADBEEF00000000ull | ffFloatBits(value);
    std::memcpy(&s.NewParameterValue, &bits, sizeof(bits));
  } else {
    s.NewParameterValue.PointerValue = nullptr;
    s.NewParameterValue.UIntValue = ffFloatBits(value);
  }
  return callPointer(FF_SET_PARAMETER, &s, instance).UIntValue == FF_SUCCESS;
}

bool Host::setText(FFInstanceID instance, uint32_t index, const char* text) {
  SetParameterStruct s{};
  s.ParameterNumber = index;
  // The text is passed by pointer and not copied here, so it must live at least until the call
  // returns.
  s.NewParameterValue.PointerValue = const_cast<char*>(text);
  return callPointer(FF_SET_PARAMETER, &s, instance).UIntValue == FF_SUCCESS;
}

float Host::getFloat(FFInstanceID instance, uint32_t index) {
  return ffBitsFloat(callValue(FF_GET_PARAMETER, index, instance).UIntValue);
}

std::string Host::getText(FFInstanceID instance, uint32_t index) {
  const char* t = static_cast<const char*>(callValue(FF_GET_PARAMETER, index, instance).PointerValue);
  return t ? std::string(t) : std::string();
}

std::string Host::display(FFInstanceID instance, uint32_t index) {
  void* p = callValue(FF_GET_PARAMETER_DISPLAY, index, instance).PointerValue;
  // As with instantiate(), FF_FAIL may stand in the pointer's place, and building a string from it
  // would read an invalid address.
  if (p == nullptr || reinterpret_cast<uintptr_t>(p) == FF_FAIL) return std::string();
  return static_cast<const char*>(p);
}

bool Host::setTime(FFInstanceID instance, double seconds) {
  return callPointer(FF_SET_TIME, &seconds, instance).UIntValue == FF_SUCCESS;
}

bool Host::setBeat(FFInstanceID instance, float bpm, float barPhase) {
  SetBeatinfoStruct b{bpm, barPhase};
  return callPointer(FF_SET_BEATINFO, &b, instance).UIntValue == FF_SUCCESS;
}

bool Host::resize(FFInstanceID instance, uint32_t width, uint32_t height) {
  FFGLViewportStruct vp{0, 0, width, height};
  return callPointer(FF_RESIZE, &vp, instance).UIntValue == FF_SUCCESS;
}

// Runs one frame: describes the input, binds the target, disturbs the state if asked, then calls
// the plugin. The plugin's own result code is returned, not a bool, so callers can tell failures
// apart.
FFResult Host::process(FFInstanceID instance, const InputTexture* input, const OutputTarget& out,
                       const FFGLViewportStruct* viewport) {
  FFGLTextureStruct rec{};
  // The list points at `rec`, so filling the record below is enough.
  FFGLTextureStruct* list[1] = {&rec};
  ProcessOpenGLStruct frame{};
  // A missing input, or one never uploaded, gives a frame with zero textures and a null list.
  if (input && input->id) {
    rec = input->record();
    frame.numInputTextures = 1;
    frame.inputTextures = list;
  }
  frame.HostFBO = out.fbo;
  // The bound framebuffer and HostFBO name the same target, so a plugin finds it by either route.
  glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
  if (viewport)
    glViewport(static_cast<GLint>(viewport->x), static_cast<GLint>(viewport->y),
               static_cast<GLsizei>(viewport->width), static_cast<GLsizei>(viewport->height));
  else
    glViewport(0, 0, out.width, out.height);
  // The target and viewport are set before this, so any of them that the hostile state replaces
  // stays replaced when the plugin starts.
  if (leaveStateBound) dirtyState();
  leaveHostile(out.width, out.height);
  fencegate::beginFrame(lateReadbacks);
  return callPointer(FF_PROCESS_OPENGL, &frame, instance).UIntValue;
}

// Without a hostile state this does nothing, not even remember the size.
void Host::leaveHostile(int width, int height) {
  if (!hostile) return;
  hostileWidth = width;
  hostileHeight = height;
  hostile->leave(hostileObjects, width, height);
}

void Host::releaseHostileObjects() { hostileObjects.release(); }

// Leaves a program, a vertex array and blending as a careless host would.
void Host::dirtyState() {
  // The objects are made on first use and then kept, since a context has to be current by then.
  if (!junkProgram) {
    junkProgram = hostProgram();
    glGenVertexArrays(1, &junkVao);
    glGenTextures(1, &junkTex);
  }
  glUseProgram(junkProgram);
  glBindVertexArray(junkVao);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Unit 3 stays active, so a plugin that binds a texture without choosing its unit first binds it
  // there and not on unit 0.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, junkTex);
}

}  // namespace hostkit
