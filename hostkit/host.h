// hostkit: a headless FFGL 2.1 host. Loads a plugin (a shared library through the
// platform loader, or the two entry points of a plugin linked into this process) and
// drives it only through plugMain, the way a video host does: identity and parameter
// queries, instantiate with a viewport, parameters, time and beat, frames into a
// framebuffer of its own, resize, de-instantiate, de-initialise. It can also play a
// hostile host (garbage in the upper half of FFMixed, its own GL state left bound, or
// one entry of the table in hostile_state.h left set before every call).
// Single-threaded; the GL context (gl_context.h) must be current.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/ffgl_abi.h"
#include "hostkit/hostile_state.h"
#include "hostkit/late_readbacks.h"

namespace hostkit {

// Everything the plugin logged through SetLogCallback, process-wide (the callback
// carries no user pointer).
std::vector<std::string>& loggedLines();
void clearLog();

// A loaded plugin: its two entry points.
class PluginLibrary {
 public:
  ~PluginLibrary();
  // Loads a shared library and resolves plugMain (required) and SetLogCallback.
  bool open(const std::string& path, std::string* error);
  // Uses entry points linked into this process instead.
  void useInProcess(FFPlugMainFn plugMain, FFSetLogCallbackFn setLogCallback);
  void close();

  FFPlugMainFn plugMain = nullptr;
  FFSetLogCallbackFn setLogCallback = nullptr;

 private:
  void* handle = nullptr;
};

// RGBA8 texture uploaded from straight or premultiplied pixels. The allocated
// (hardware) size may exceed the image size, like padded textures of real hosts.
struct InputTexture {
  GLuint id = 0;
  uint32_t width = 0, height = 0, hwWidth = 0, hwHeight = 0;
  GLenum format = GL_RGBA8;  // GL_SRGB8_ALPHA8 for hosts that hand over sRGB textures

  // pixels: width x height x 4 bytes, row 0 at the top of the picture, already
  // premultiplied. Uploaded flipped so that GL's row 0 is the bottom.
  void upload(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t hwW = 0, uint32_t hwH = 0,
              GLenum internalFormat = GL_RGBA8);
  void release();
  FFGLTextureStruct record() const { return {width, height, hwWidth, hwHeight, id}; }
};

// The host's own output framebuffer: RGBA8 or sRGB colour, optionally with a 24/8-bit
// depth-stencil buffer like a host that also renders 3D, and optionally multisampled
// like a host that antialiases its own drawing (colour in a renderbuffer then).
struct OutputTarget {
  GLuint fbo = 0, texture = 0, depthStencil = 0;
  GLuint colorBuffer = 0;  // the multisampled colour renderbuffer; 0 when single-sampled
  int width = 0, height = 0;
  int samples = 0;         // 0: single-sampled
  GLenum format = GL_RGBA8;

  // samples > 0 asks for that many (the driver may give more); false when the
  // framebuffer is not complete.
  bool ensure(int w, int h, GLenum colorFormat = GL_RGBA8, bool withDepthStencil = false, int sampleCount = 0);
  void clear(float r, float g, float b, float a);
  // Reads back width x height x 4 bytes, row 0 at the top of the picture; a
  // multisampled target is resolved first, as a host resolves it for display.
  std::vector<uint8_t> read() const;
  void release();
};

struct ParamInfo {
  std::string name;
  uint32_t type = 0;
  float defaultValue = 0.0f;
  std::string defaultText;
  float min = 0.0f, max = 1.0f;
  std::string group;
  std::vector<std::string> elementNames;
  std::vector<float> elementValues;
};

class Host {
 public:
  explicit Host(PluginLibrary& library) : lib(library) {}

  // Hostile behaviour seen in real hosts.
  bool garbageUpperBits = false;  // random upper half in FFMixed for value codes
  bool leaveStateBound = false;   // own program, VAO, framebuffer and blending left on entry
  // One piece of GL state left set before every instantiate, frame and de-instantiate
  // (none when null); its objects live in hostileObjects until releaseHostileObjects.
  const HostileState* hostile = nullptr;
  HostileObjects hostileObjects;
  // A GPU behind by some frames: the plugin's readbacks land late (late_readbacks.h).
  LateReadbacks lateReadbacks;
  void releaseHostileObjects();

  // Raw calls. The value form puts v in the low 32 bits.
  FFMixed callValue(uint32_t code, uint32_t v, FFInstanceID instance);
  FFMixed callPointer(uint32_t code, const void* p, FFInstanceID instance);

  // ---- global -----------------------------------------------------------------------
  void installLogCallback();
  const PluginInfoStruct* info();
  const PluginExtendedInfoStruct* extendedInfo();
  bool initialise();
  bool deinitialise();
  uint32_t capability(uint32_t cap);
  uint32_t parameterCount();
  ParamInfo parameter(uint32_t index);
  std::vector<ParamInfo> parameters();
  int findParameter(const std::string& name);

  // ---- instance ---------------------------------------------------------------------
  FFInstanceID instantiate(uint32_t width, uint32_t height);  // null on failure
  // With the viewport of an area inside a larger host framebuffer.
  FFInstanceID instantiate(const FFGLViewportStruct& viewport);
  bool deinstantiate(FFInstanceID instance);
  bool setFloat(FFInstanceID instance, uint32_t index, float value);
  bool setText(FFInstanceID instance, uint32_t index, const char* text);
  float getFloat(FFInstanceID instance, uint32_t index);
  std::string getText(FFInstanceID instance, uint32_t index);
  std::string display(FFInstanceID instance, uint32_t index);
  bool setTime(FFInstanceID instance, double seconds);
  bool setBeat(FFInstanceID instance, float bpm, float barPhase);
  bool resize(FFInstanceID instance, uint32_t width, uint32_t height);
  // One frame into out (bound as the host framebuffer, viewport the whole target or
  // the given area) with an optional input.
  FFResult process(FFInstanceID instance, const InputTexture* input, const OutputTarget& out,
                   const FFGLViewportStruct* viewport = nullptr);

 private:
  // Every plugMain call goes through here: KHR_debug messages raised inside it are the
  // plugin's (gl_debug.h).
  FFMixed callPlugin(uint32_t code, FFMixed value, FFInstanceID instance);
  void dirtyState();
  void leaveHostile(int width, int height);
  PluginLibrary& lib;
  int hostileWidth = 0, hostileHeight = 0;  // output size for the hostile entry
  uint64_t garbage = 0x9E3779B97F4A7C15ull;
  GLuint junkProgram = 0, junkVao = 0, junkFbo = 0, junkTex = 0;
};

}  // namespace hostkit
