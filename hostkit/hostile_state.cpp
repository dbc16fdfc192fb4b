// The hostile host's table: one entry per piece of GL state, with leave, undo and probe.
#include "hostkit/hostile_state.h"

#include <algorithm>

namespace hostkit {

// ---- the host's objects -------------------------------------------------------------

GLuint hostProgram() {
  const char* vs = "#version 410 core\nvoid main(){gl_Position=vec4(0.0);}\n";
  const char* fs = "#version 410 core\nout vec4 o;\nvoid main(){o=vec4(1.0,0.0,1.0,1.0);}\n";
  GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(v, 1, &vs, nullptr);
  glShaderSource(f, 1, &fs, nullptr);
  glCompileShader(v);
  glCompileShader(f);
  const GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  // The program keeps its attached shaders alive, so deleting them here only marks them; they go
  // when the program is deleted. The caller owns the returned program.
  glDeleteShader(v);
  glDeleteShader(f);
  return program;
}

// Builds the objects on the first call and does nothing afterwards. It is called from inside leave
// functions, so it puts back the active unit, the texture on unit 0 and both framebuffer bindings
// it disturbs.
void HostileObjects::ensure() {
  // The program doubles as the flag for the whole set: non-zero means everything below has been
  // created.
  if (program != 0) return;
  program = hostProgram();

  // This only reserves a name; the vertex array comes into being when an entry first binds it.
  glGenVertexArrays(1, &vertexArray);

  const std::vector<GLubyte> junk(256, 0xA5);
  glGenBuffers(1, &buffer);
  // The copy-write target is used so that the array, pack and unpack buffer bindings, which
  // entries of the table set and probe, stay untouched.
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(junk.size()), junk.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);

  // Texture bindings belong to a unit, so the active unit is saved first, then the binding of unit
  // 0. The restore below runs in reverse: texture while unit 0 is still active, then the unit.
  GLint active = GL_TEXTURE0, bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGenTextures(2, textures);
  glGenTextures(1, &framebufferTexture);
  // Only level 0 gets storage and no pixels are supplied, so the contents are undefined; that is
  // enough for a framebuffer attachment.
  for (GLuint t : {textures[0], textures[1], framebufferTexture}) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glActiveTexture(static_cast<GLenum>(active));

  // While bound to a unit, a sampler object overrides the filter and wrap settings of whatever
  // texture is on that unit.
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 3.0f);

  // Binding GL_FRAMEBUFFER replaces the draw and the read binding together, and the two may differ
  // on entry, so each is saved and restored by itself.
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, framebufferTexture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

// Deletes whatever exists and resets every name to 0, so a later ensure builds a new set. A
// program still in use is only marked for deletion until another one replaces it.
void HostileObjects::release() {
  if (program) glDeleteProgram(program);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  if (buffer) glDeleteBuffers(1, &buffer);
  // glDeleteTextures ignores zero names, so the pair needs no check.
  glDeleteTextures(2, textures);
  if (framebufferTexture) glDeleteTextures(1, &framebufferTexture);
  if (sampler) glDeleteSamplers(1, &sampler);
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  *this = HostileObjects();
}

// ---- probes -------------------------------------------------------------------------
namespace {

std::vector<GLint> isOn(GLenum cap) { return {glIsEnabled(cap) ? 1 : 0}; }

// Values start at -1, so one that GL does not write stays recognisable. The count must cover
// everything GL returns for the name, such as 4 for GL_VIEWPORT, or the query writes past the end
// of the vector.
std::vector<GLint> integers(GLenum name, int count = 1) {
  std::vector<GLint> v(static_cast<size_t>(count), -1);
  glGetIntegerv(name, v.data());
  return v;
}

// Returns seven integers: the switch, four factors and two equations. The switch alone would not
// do, because one blending entry changes only factors and equations and leaves blending off.
std::vector<GLint> blendState() {
  std::vector<GLint> v = isOn(GL_BLEND);
  for (GLenum n : {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB,
                   GL_BLEND_EQUATION_ALPHA})
    v.push_back(integers(n)[0]);
  return v;
}

// A query on one texture unit; the active unit is put back.
GLint onUnit(GLenum unit, GLenum name) {
  GLint active = GL_TEXTURE0, v = -1;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glActiveTexture(unit);
  glGetIntegerv(name, &v);
  // A probe must not alter what it reports, and the active unit is itself part of one entry's
  // state.
  glActiveTexture(static_cast<GLenum>(active));
  return v;
}

// Capped at 32 because the probe packs one bit per distance into a single 32-bit integer.
int clipDistances() {
  GLint n = 0;
  glGetIntegerv(GL_MAX_CLIP_DISTANCES, &n);
  return std::min(static_cast<int>(n), 32);
}

void setClipDistances(bool on) {
  for (int i = 0; i < clipDistances(); ++i) {
    if (on) glEnable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
    else glDisable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
  }
}

// A pixel-store field set to a value other than its default.
template <GLenum kName, GLint kValue, GLint kDefault>
HostileState pixelStore(const char* name) {
  // The field and its values are template arguments because the table stores plain function
  // pointers, and only a lambda without captures converts to one. For example,
  // pixelStore<GL_UNPACK_ALIGNMENT, 8, 4> sets 8, undoes to 4 and probes {8} in between.
  return {name, [](HostileObjects&, int, int) { glPixelStorei(kName, kValue); },
          [](HostileObjects&, int, int) { glPixelStorei(kName, kDefault); }, [] { return integers(kName); }, false};
}

// A switch that is off by default, turned on.
template <GLenum kCap>
HostileState switchedOn(const char* name, bool needsSrgbTarget = false) {
  return {name, [](HostileObjects&, int, int) { glEnable(kCap); }, [](HostileObjects&, int, int) { glDisable(kCap); },
          [] { return isOn(kCap); }, needsSrgbTarget};
}

using O = HostileObjects;

// Builds the table in the field order name, leave, undo, probe, needsSrgbTarget. It makes no GL
// calls itself; those happen when an entry's functions run. Entries that bind a host object call
// ensure first.
std::vector<HostileState> makeTable() {
  std::vector<HostileState> t;
  t.push_back(switchedOn<GL_CULL_FACE>("face culling (back faces)"));
  t.push_back({"scissor box over the left half",
               [](O&, int w, int h) {
                 glEnable(GL_SCISSOR_TEST);
                 // The box is at least one pixel each way: a width of 1920 gives 960, a width of 1
                 // gives 1 instead of 0. The scissor limits glClear as well as drawing.
                 glScissor(0, 0, std::max(w / 2, 1), std::max(h, 1));
               },
               [](O&, int w, int h) {
                 glDisable(GL_SCISSOR_TEST);
                 glScissor(0, 0, w, h);
               },
               [] { return isOn(GL_SCISSOR_TEST); }, false});
  t.push_back({"depth test that never passes",
               [](O&, int, int) {
                 // This shows only in a target with a depth buffer; without one GL treats the test
                 // as passed. The stencil entry below depends on a stencil buffer in the same way.
                 glEnable(GL_DEPTH_TEST);
                 glDepthFunc(GL_NEVER);
               },
               [](O&, int, int) {
                 glDisable(GL_DEPTH_TEST);
                 glDepthFunc(GL_LESS);
               },
               [] { return isOn(GL_DEPTH_TEST); }, false});
  t.push_back({"stencil test that never passes",
               [](O&, int, int) {
                 glEnable(GL_STENCIL_TEST);
                 glStencilFunc(GL_NEVER, 1, 0xFF);
               },
               [](O&, int, int) {
                 glDisable(GL_STENCIL_TEST);
                 glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFFu);
               },
               [] { return isOn(GL_STENCIL_TEST); }, false});
  // The mask applies to glClear too, so the target's alpha keeps its old value through clears and
  // draws.
  t.push_back({"colour writes without alpha", [](O&, int, int) { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
               [](O&, int, int) { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); },
               [] {
                 GLboolean m[4] = {0, 0, 0, 0};
                 glGetBooleanv(GL_COLOR_WRITEMASK, m);
                 return std::vector<GLint>{m[0], m[1], m[2], m[3]};
               },
               false});
  t.push_back({"polygons drawn as lines", [](O&, int, int) { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
               [](O&, int, int) { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); },
               [] { return integers(GL_POLYGON_MODE, 2); }, false});
  // GL encodes only when the attachment is an sRGB format, hence the true flag: linear 0.5 is then
  // stored as about 188 instead of 128. In a plain RGBA8 target the switch changes nothing.
  t.push_back(switchedOn<GL_FRAMEBUFFER_SRGB>("sRGB conversion into an sRGB framebuffer", true));
  // Primitives are dropped before rasterization and glClear is ignored too, so the target keeps
  // its old contents.
  t.push_back(switchedOn<GL_RASTERIZER_DISCARD>("rasterizer discard"));
  t.push_back({"primitive restart at index 0",
               [](O&, int, int) {
                 // In an indexed draw, index 0 now ends the primitive instead of naming a vertex:
                 // the list 0,1,2 loses its first corner and draws no triangle.
                 glEnable(GL_PRIMITIVE_RESTART);
                 glPrimitiveRestartIndex(0);
               },
               [](O&, int, int) {
                 glDisable(GL_PRIMITIVE_RESTART);
                 glPrimitiveRestartIndex(0);
               },
               [] { return isOn(GL_PRIMITIVE_RESTART); }, false});
  t.push_back({"sample coverage 0.25, inverted",
               [](O&, int, int) {
                 // Acts only in multisampled targets. Inversion keeps the complement of the mask,
                 // so with 4 samples roughly 3 survive instead of 1.
                 glEnable(GL_SAMPLE_COVERAGE);
                 glSampleCoverage(0.25f, GL_TRUE);
               },
               [](O&, int, int) {
                 glDisable(GL_SAMPLE_COVERAGE);
                 glSampleCoverage(1.0f, GL_FALSE);
               },
               [] { return isOn(GL_SAMPLE_COVERAGE); }, false});
  t.push_back(switchedOn<GL_SAMPLE_ALPHA_TO_COVERAGE>("alpha to coverage"));
  t.push_back(switchedOn<GL_SAMPLE_ALPHA_TO_ONE>("alpha to one"));
  t.push_back({"sample mask of no samples",
               [](O&, int, int) {
                 glEnable(GL_SAMPLE_MASK);
                 // Mask word 0 covers samples 0 to 31, so clearing it drops them all; undo sets
                 // every bit again.
                 glSampleMaski(0, 0u);
               },
               [](O&, int, int) {
                 glDisable(GL_SAMPLE_MASK);
                 glSampleMaski(0, 0xFFFFFFFFu);
               },
               [] { return isOn(GL_SAMPLE_MASK); }, false});
  t.push_back({"colour logic op XOR",
               [](O&, int, int) {
                 // Written bits are combined with those already there, so 0xFF over 0xFF gives 0.
                 // The logic op takes the place of blending and has no effect on floating-point or
                 // sRGB attachments.
                 glEnable(GL_COLOR_LOGIC_OP);
                 glLogicOp(GL_XOR);
               },
               [](O&, int, int) {
                 glDisable(GL_COLOR_LOGIC_OP);
                 glLogicOp(GL_COPY);
               },
               [] { return isOn(GL_COLOR_LOGIC_OP); }, false});
  t.push_back(switchedOn<GL_POLYGON_SMOOTH>("polygon smoothing"));
  t.push_back({"every clip distance", [](O&, int, int) { setClipDistances(true); },
               [](O&, int, int) { setClipDistances(false); },
               [] {
                 GLint bits = 0;
                 // One bit per distance: with 8 distances, all of them on reads as 255.
                 for (int i = 0; i < clipDistances(); ++i)
                   if (glIsEnabled(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i))) bits |= 1 << i;
                 return std::vector<GLint>{bits};
               },
               false});
  t.push_back({"blending on with straight-alpha factors",
               [](O&, int, int) {
                 // With these factors premultiplied colour is multiplied by alpha again: red 0.5
                 // at alpha 0.5 over black comes out as 0.25.
                 glEnable(GL_BLEND);
                 glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
               },
               [](O&, int, int) {
                 glDisable(GL_BLEND);
                 glBlendFunc(GL_ONE, GL_ZERO);
               },
               blendState, false});
  t.push_back({"blending off, reverse-subtract and max equations, odd factors",
               [](O&, int, int) {
                 // GL_BLEND is not touched, so this shows once someone enables blending without
                 // setting equations and factors. Colour becomes destination times source, and
                 // alpha the larger of the two, since GL_MAX ignores factors.
                 glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
                 glBlendFuncSeparate(GL_ZERO, GL_SRC_COLOR, GL_ONE, GL_ONE);
               },
               [](O&, int, int) {
                 glBlendEquation(GL_FUNC_ADD);
                 glBlendFunc(GL_ONE, GL_ZERO);
               },
               blendState, false});
  t.push_back({"unit 5 active, the host's textures on units 0 and 5",
               [](O& o, int, int) {
                 o.ensure();
                 glActiveTexture(GL_TEXTURE0);
                 glBindTexture(GL_TEXTURE_2D, o.textures[0]);
                 // Unit 5 comes last so that it stays active; a texture bound without a
                 // glActiveTexture call then lands there, not on unit 0. Undo works the other way
                 // round and ends on unit 0, GL's default.
                 glActiveTexture(GL_TEXTURE5);
                 glBindTexture(GL_TEXTURE_2D, o.textures[1]);
               },
               [](O&, int, int) {
                 glActiveTexture(GL_TEXTURE5);
                 glBindTexture(GL_TEXTURE_2D, 0);
                 glActiveTexture(GL_TEXTURE0);
                 glBindTexture(GL_TEXTURE_2D, 0);
               },
               [] {
                 return std::vector<GLint>{integers(GL_ACTIVE_TEXTURE)[0],
                                           onUnit(GL_TEXTURE0, GL_TEXTURE_BINDING_2D),
                                           onUnit(GL_TEXTURE5, GL_TEXTURE_BINDING_2D)};
               },
               false});
  t.push_back({"sampler object on unit 0 (nearest, repeat, LOD bias 3)",
               [](O& o, int, int) {
                 o.ensure();
                 glBindSampler(0, o.sampler);
               },
               [](O&, int, int) { glBindSampler(0, 0); },
               [] { return std::vector<GLint>{onUnit(GL_TEXTURE0, GL_SAMPLER_BINDING)}; }, false});
  t.push_back({"the host's pixel unpack buffer",
               [](O& o, int, int) {
                 // ensure has to run before the bind: it allocates textures with a null pointer,
                 // which with an unpack buffer bound would mean offset 0 in that buffer.
                 o.ensure();
                 glBindBuffer(GL_PIXEL_UNPACK_BUFFER, o.buffer);
               },
               [](O&, int, int) { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0); },
               [] { return integers(GL_PIXEL_UNPACK_BUFFER_BINDING); }, false});
  t.push_back({"the host's pixel pack buffer",
               [](O& o, int, int) {
                 // With a pack buffer bound, the pointer given to glReadPixels is a byte offset
                 // into it. The buffer's 256 bytes hold 64 RGBA8 pixels.
                 o.ensure();
                 glBindBuffer(GL_PIXEL_PACK_BUFFER, o.buffer);
               },
               [](O&, int, int) { glBindBuffer(GL_PIXEL_PACK_BUFFER, 0); },
               [] { return integers(GL_PIXEL_PACK_BUFFER_BINDING); }, false});
  // Rows start at multiples of 8 bytes: an RGBA8 row of 3 pixels takes 16 bytes instead of 12.
  t.push_back(pixelStore<GL_UNPACK_ALIGNMENT, 8, 4>("unpack alignment 8"));
  // Rows are taken to be 3000 pixels apart, 12000 bytes in RGBA8, whatever the width of the image.
  t.push_back(pixelStore<GL_UNPACK_ROW_LENGTH, 3000, 0>("unpack row length 3000"));
  t.push_back(pixelStore<GL_UNPACK_SKIP_PIXELS, 7, 0>("unpack skip pixels 7"));
  t.push_back(pixelStore<GL_UNPACK_SKIP_ROWS, 5, 0>("unpack skip rows 5"));
  t.push_back(pixelStore<GL_PACK_ALIGNMENT, 8, 4>("pack alignment 8"));
  // Readback rows spread out likewise: a 4x4 RGBA8 read spans 3 x 12000 + 16 = 36016 bytes instead
  // of 64.
  t.push_back(pixelStore<GL_PACK_ROW_LENGTH, 3000, 0>("pack row length 3000"));
  t.push_back(pixelStore<GL_PACK_SKIP_PIXELS, 7, 0>("pack skip pixels 7"));
  t.push_back(pixelStore<GL_PACK_SKIP_ROWS, 5, 0>("pack skip rows 5"));
  t.push_back({"the host's program",
               [](O& o, int, int) {
                 // glUniform calls act on the program in use, so with this entry they reach the
                 // host's program until another is made current.
                 o.ensure();
                 glUseProgram(o.program);
               },
               [](O&, int, int) { glUseProgram(0); }, [] { return integers(GL_CURRENT_PROGRAM); }, false});
  t.push_back({"the host's vertex array",
               [](O& o, int, int) {
                 // Attribute pointers and the element buffer binding are stored in the bound
                 // vertex array, so setting them without binding another one changes the host's.
                 o.ensure();
                 glBindVertexArray(o.vertexArray);
               },
               [](O&, int, int) { glBindVertexArray(0); }, [] { return integers(GL_VERTEX_ARRAY_BINDING); }, false});
  t.push_back({"the host's array buffer",
               [](O& o, int, int) {
                 o.ensure();
                 glBindBuffer(GL_ARRAY_BUFFER, o.buffer);
               },
               [](O&, int, int) { glBindBuffer(GL_ARRAY_BUFFER, 0); }, [] { return integers(GL_ARRAY_BUFFER_BINDING); },
               false});
  // The framebuffer entries leave a framebuffer other than the one the output goes to.
  t.push_back({"the host's read framebuffer",
               [](O& o, int, int) {
                 o.ensure();
                 glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer);
               },
               [](O&, int, int) {
                 // Undo is not told the output's framebuffer, so it copies the draw binding, which
                 // this entry left alone. Binding 0 would select the default framebuffer instead.
                 // The draw entry below mirrors this with the read binding.
                 GLint draw = 0;
                 glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
                 glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(draw));
               },
               [] { return integers(GL_READ_FRAMEBUFFER_BINDING); }, false});
  t.push_back({"the host's draw framebuffer",
               [](O& o, int, int) {
                 o.ensure();
                 glBindFramebuffer(GL_DRAW_FRAMEBUFFER, o.framebuffer);
               },
               [](O&, int, int) {
                 GLint read = 0;
                 glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
                 glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(read));
               },
               [] { return integers(GL_DRAW_FRAMEBUFFER_BINDING); }, false});
  // For 1920x1080 this gives {3, 5, 641, 361}; the added 1 keeps the size above zero for outputs
  // narrower or lower than 3 pixels.
  t.push_back({"a viewport of its own", [](O&, int w, int h) { glViewport(3, 5, w / 3 + 1, h / 3 + 1); },
               [](O&, int w, int h) { glViewport(0, 0, w, h); }, [] { return integers(GL_VIEWPORT, 4); }, false});
  return t;
}

}  // namespace

const std::vector<HostileState>& hostileStates() {
  // Built on the first call and never changed afterwards, so pointers to entries, such as
  // Host::hostile, stay valid.
  static const std::vector<HostileState> table = makeTable();
  return table;
}

}  // namespace hostkit
