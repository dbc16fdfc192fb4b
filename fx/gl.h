// Thin helpers over OpenGL 4.1 core: programs with labelled diagnostics and a uniform
// cache, textures and render targets that reallocate only on a size or format change,
// streamed instance/vertex buffers, blend switches, host-state restoration, and the
// shared shader sources. GL thread only, with the context current. Objects start
// empty, are created by build/ensure/create and deleted by release; destructors make
// no GL call. Problems are reported through fx::logMessage and boolean results.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fx {

// Compiles one stage. Logs "Zorvi shader '<label>' (vs|fs) compile failed: <log>" and
// clears ok on failure; the shader is returned either way (the caller deletes it).
GLuint compileShader(GLenum type, const char* source, const char* label, bool& ok);

// The owners below are move-only: a copy would release the same GL object twice.
// Moving leaves the source empty (id 0); moving into an owner releases what it held.

// Programs are shared by every instance in one GL context: the first to build a pair
// of sources compiles and links it, later ones with the same sources take the same
// program object (and its uniform locations), and the last one to release it deletes
// it. A shared program's uniforms are set by whoever draws with it, so every draw
// sets every uniform it reads. Without a known context nothing is shared.
class GlProgram {
 public:
  GlProgram() = default;
  GlProgram(GlProgram&& other) noexcept { *this = std::move(other); }
  GlProgram& operator=(GlProgram&& other) noexcept;

  GLuint id = 0;      // program object, 0 when none
  std::string label;  // appears in log lines

  // Replaces the program. False (and no program) when a stage fails or linking fails.
  // Compiles only when the current context holds no program of the same sources.
  bool build(const char* vertexSource, const char* fragmentSource, const char* label);
  void release();
  // Location of a uniform; -1 when there is no program or no such uniform. The
  // locations are read once, when the program is built: no GL call here.
  GLint uniform(const char* name) const;
  // The one way to set a uniform of the program in use: a name the program does not
  // have (a stage compiled it away, or no program) sets nothing. A name its sources do
  // not declare at all is a mistake: it is logged once per program, as "Zorvi uniform
  // '<name>' is not declared in program '<label>'" (the tests fail on that line).
  void setInt(const char* name, int v) const;
  void setIvec2(const char* name, int x, int y) const;
  // An ivec2 array from its first element: count pairs, x then y.
  void setIvec2Array(const char* name, int count, const int32_t* xy) const;
  void setFloat(const char* name, float v) const;
  void setVec2(const char* name, float x, float y) const;
  void setVec3(const char* name, const float v[3]) const;
  void setVec4(const char* name, const float v[4]) const;

 private:
  bool compileAndLink(const char* vertexSource, const char* fragmentSource);
  void readUniformLocations();
  void reportUndeclared(const char* name) const;
  std::unordered_map<std::string, GLint> uniformCache_;  // filled at build; -1: declared, compiled away
  mutable std::vector<std::string> reported_;            // undeclared names already logged
  const void* context_ = nullptr;                        // the context it is shared in; null: its own
};

class GlTexture {
 public:
  GlTexture() = default;
  GlTexture(GlTexture&& other) noexcept { *this = std::move(other); }
  GlTexture& operator=(GlTexture&& other) noexcept;

  GLuint id = 0;
  int width = 0;
  int height = 0;
  GLenum internalFormat = GL_RGBA8;

  // Allocates level 0 without data (contents undefined). Sizes below 1 count as 1.
  // True when this call (re)allocated; false when size and format already matched.
  bool ensure(int w, int h, GLenum format, GLenum minFilter, GLenum wrap);
  void release();
};

class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(RenderTarget&& other) noexcept { *this = std::move(other); }
  RenderTarget& operator=(RenderTarget&& other) noexcept;

  GLuint fbo = 0;
  GlTexture color;

  // True when the target is complete. A (re)allocation leaves the framebuffer bound
  // and cleared to transparent black; a no-op call binds nothing. An incomplete
  // target logs "Zorvi fbo incomplete ...", deletes everything and binds framebuffer 0.
  bool ensure(int w, int h, GLenum format, GLenum minFilter, GLenum wrap);
  // Binds the framebuffer and sets the viewport to the whole texture.
  void bind() const;
  void release();
};

// A vertex array with one streaming buffer; every attribute is float.
class StreamBuffer {
 public:
  StreamBuffer() = default;
  StreamBuffer(StreamBuffer&& other) noexcept { *this = std::move(other); }
  StreamBuffer& operator=(StreamBuffer&& other) noexcept;

  GLuint vao = 0;
  GLuint vbo = 0;
  size_t capacityBytes = 0;
  int strideFloats = 0;      // floats per vertex or instance
  std::vector<int> layout;   // component count of attribute 0, 1, ...
  bool instanced = false;    // attributes advance once per instance

  void create(const std::vector<int>& attributeSizes, bool perInstance);
  // Orphans the old storage and writes count floats at offset 0; grows by half again
  // (or to the size asked) and never shrinks. No buffer: nothing happens.
  void upload(const float* data, size_t count);
  void release();
};

// Makes unit active, binds the texture, points the sampler at the unit when the
// program has it, and makes unit 0 active again. The program must be in use.
void bindTextureUniform(GlProgram& program, const char* samplerName, int unit, GLuint texture);
void unbindTextureUnit(int unit);

// Blend "over" for premultiplied colour (one, one minus source alpha) or additive
// (one, one). Off: blending disabled, factors (one, zero).
void setPremultipliedBlend(bool on);
void setAdditiveBlend(bool on);

// True when no GL error was pending. Otherwise logs the first one as
// "Zorvi GL error 0x%x at <label>", drains the rest silently and returns false.
bool checkGlError(const char* label);

// ---- GL state and the host ----------------------------------------------------------
// Hosts hand over the context in whatever state they left it (culling, a scissor box,
// a bound unpack buffer, a sampler object, ...). setDrawState puts every piece of
// state our drawing, clears, uploads and readbacks depend on at GL's default, so a
// frame looks the same under any host; it only sets, never reads. Untouched on
// purpose: state that cannot change what we draw (depth func and writes, stencil ops,
// provoking vertex, depth clamp, 3D pixel-store fields), the host framebuffer's own
// draw buffers, and dither and multisample rasterisation, which describe the host's
// target.

// Texture units the drawing samples from (unit 0 only).
constexpr int kTextureUnitsUsed = 1;

// Clip distances to switch off: GL_MAX_CLIP_DISTANCES, read once per instance at GL
// initialisation so that frames never query.
int clipDistanceCount();

// Culling, scissor, depth, stencil, sRGB conversion, rasteriser discard, primitive
// restart, sample coverage/alpha-to-coverage/alpha-to-one/sample mask, logic op,
// polygon smoothing, clip distances 0..clipDistances-1 and blending off; blend (one,
// zero, add); full colour mask; filled polygons; unit 0 active without a sampler
// object on the used units; no pixel pack/unpack buffer; pack and unpack alignment 4,
// row length, skip pixels and skip rows 0.
void setDrawState(int clipDistances);

// The host's own state around instantiation and de-instantiation, where hosts that
// cache their GL state expect to find it unchanged: everything setDrawState sets, the
// read and draw framebuffers, viewport, program, vertex array, array buffer, the
// active unit and unit 0's 2D texture. About fifty queries; never used per frame.
class SavedGlState {
 public:
  void save(int clipDistances);
  void restore() const;

 private:
  GLint drawFramebuffer = 0, readFramebuffer = 0, viewport[4] = {0, 0, 0, 0};
  GLint program = 0, vertexArray = 0, arrayBuffer = 0, packBuffer = 0, unpackBuffer = 0;
  GLint activeTexture = GL_TEXTURE0, texture2d = 0, samplers[kTextureUnitsUsed] = {};
  GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
  GLint blendEquationRgb = GL_FUNC_ADD, blendEquationAlpha = GL_FUNC_ADD;
  GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint polygonMode[2] = {GL_FILL, GL_FILL};
  GLint pixelStore[8] = {4, 0, 0, 0, 4, 0, 0, 0};  // pack then unpack: alignment, row length, skips
  uint32_t enabled = 0;                            // one bit per switch, in the order of setDrawState
  uint32_t clipEnabled = 0;                        // one bit per clip distance
  int clipCount = 0;
};

// Puts back what the host expects after a frame: its framebuffer and viewport, no
// program, vertex array, array/pack/unpack buffer, no 2D texture on units 7..0, unit 0
// active, blending off with factors (one, zero) and the add equation. Everything else
// setDrawState set at the start of the frame is still at GL's default.
void restoreHostState(GLuint framebuffer, const int viewport[4]);

// A framebuffer and the viewport over it: what a pass that binds its own binds back.
struct FramebufferBinding {
  GLuint fbo = 0;
  int32_t viewport[4] = {0, 0, 0, 0};  // x, y, width, height; a width of 0 leaves the viewport
};
void bindFramebuffer(const FramebufferBinding& binding);

void ensureVao(GLuint& vao);
void releaseVao(GLuint& vao);

// GLSL of the instanced quads' vertex stages (blocks, 2D marks, text), placed before
// their main: quadCorner(v) is the corner of vertex v (0..5) of a quad drawn as two
// triangles, 0 or 1 each way; pixelToClip(p, res) is the position p in pixels (origin
// top-left, y down) in clip coordinates of a target res pixels wide and high. A macro
// so that the shaders stay constant strings.
#define FX_GLSL_QUAD_HELPERS                                                                              \
  "vec2 quadCorner(int v) {\n"                                                                           \
  "  return vec2((v == 1 || v == 2 || v == 4) ? 1.0 : 0.0, (v == 2 || v == 4 || v == 5) ? 1.0 : 0.0);\n" \
  "}\n"                                                                                                  \
  "vec4 pixelToClip(vec2 p, vec2 res) {\n"                                                               \
  "  return vec4(p.x / res.x * 2.0 - 1.0, 1.0 - p.y / res.y * 2.0, 0.0, 1.0);\n"                        \
  "}\n"

// Full-screen triangle from the vertex index; uniform uRes (target size in pixels);
// outputs vUV (0..1, y up) and vPix (pixels, origin top-left, y down).
extern const char* const kFullscreenVS;

// GLSL helpers placed between "#version 410 core" and an effect's fragment body:
// hash11, hash12, hash22, hash32, vnoise, fbm, hsv2rgb, luma, sdSeg. Starts with a newline.
extern const char* const kGlslPrelude;

}  // namespace fx
