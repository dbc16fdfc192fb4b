// GL helper implementations. See gl.h for the contract of each helper.
//
// Sections: shaders and programs, textures and targets, stream buffers, state helpers,
// host state, shared shader sources.
#include "fx/gl.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "fx/current_context.h"
#include "fx/log.h"

namespace fx {

// ---- shaders and programs -----------------------------------------------------------

GLuint compileShader(GLenum type, const char* source, const char* label, bool& ok) {
  // Returns the shader object even when compilation fails, so the caller deletes it in either
  // case. The flag ok is cleared on failure but not set on success, which lets one flag that
  // starts true cover several compiles in a row.
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_FALSE) {
    char log[4096];
    // Terminated by hand first, so the message below prints an empty string if GL writes nothing
    // into the buffer.
    log[0] = '\0';
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    logMessage("Zorvi shader '%s' (%s) compile failed: %s", label ? label : "",
               type == GL_VERTEX_SHADER ? "vs" : "fs", log);
    ok = false;
  }
  return shader;
}

namespace {

// The characters that can make up a GLSL identifier. Used both to split a declaration into words
// and to tell the keyword from a longer name that contains it.
bool identifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Names declared by "uniform <type> <name>[, <name>...];" in a GLSL source, precision
// qualifiers and array sizes allowed. A word "uniform" in a comment only adds names,
// which makes the check more lenient, never wrong.
void addDeclaredUniforms(const char* source, std::vector<std::string>& names) {
  // Scans the text without a real parser. For "uniform highp vec2 uRes, uPos[4];" the words are
  // highp, vec2, uRes, uPos; the qualifier and the type are skipped, and uRes and uPos are
  // appended. Names may be appended twice, which does no harm because the caller inserts them with
  // emplace.
  const std::string text = source ? source : "";
  for (size_t at = text.find("uniform"); at != std::string::npos; at = text.find("uniform", at + 7)) {
    // The 7 is the length of "uniform". A hit inside a longer identifier, such as "uniformScale",
    // is not the keyword and is passed over.
    if ((at > 0 && identifierChar(text[at - 1])) || (at + 7 < text.size() && identifierChar(text[at + 7]))) continue;
    size_t i = at + 7;
    std::vector<std::string> words;
    std::string word;
    // Stopping at '{' keeps the members of a uniform block out: only the block's name is
    // collected, and it then counts as the type, so no name is added.
    for (; i < text.size() && text[i] != ';' && text[i] != '{'; ++i) {
      if (identifierChar(text[i])) {
        word += text[i];
      } else if (text[i] == '[') {
        while (i < text.size() && text[i] != ']') ++i;  // an array size
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    // The last name is ended by the ';' that stops the loop, so it has not been pushed yet.
    if (!word.empty()) words.push_back(word);
    // Skip precision qualifiers and the type; every word after is a name.
    size_t first = 0;
    while (first < words.size() && (words[first] == "lowp" || words[first] == "mediump" || words[first] == "highp"))
      ++first;
    for (size_t k = first + 1; k < words.size(); ++k) names.push_back(words[k]);
  }
}

// The programs built in each context, with how many owners hold each. Instances in
// different contexts may be created on different threads at once.
struct SharedProgram {
  // Compared for identity only. Different contexts can hand out the same program number, so a
  // lookup by id has to compare the context as well.
  const void* context;
  std::string vertexSource, fragmentSource;
  GLuint id;
  // Starts at 1 for the GlProgram that compiled it, rises with each build() that finds the entry
  // and falls in release(). At 0 the GL program is deleted and the entry erased.
  int owners;
  // Copied into each further owner, so a shared program's locations are queried from GL just once.
  std::unordered_map<std::string, GLint> uniforms;
};

// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe, so no start-up order has to be arranged. The mutex is not recursive: code holding
// it must not call GlProgram::release() on a shared program.
std::mutex& sharedProgramsMutex() {
  static std::mutex m;
  return m;
}

// Touch the list only with sharedProgramsMutex() held, and keep no reference to an entry after
// unlocking: push_back and erase move the entries.
std::vector<SharedProgram>& sharedPrograms() {
  static std::vector<SharedProgram> programs;
  return programs;
}

}  // namespace

// Takes over a program already built in the current context from identical sources, or compiles
// one and registers it. Uniform values live in the GL program, so owners sharing an id overwrite
// each other's settings; each must set the uniforms it relies on before drawing. After a failure
// id is 0, nothing is registered, and a later call compiles again.
bool GlProgram::build(const char* vertexSource, const char* fragmentSource, const char* newLabel) {
  // Must come before the lock below, because release() takes the same mutex when the old program
  // was shared.
  release();
  label = newLabel ? newLabel : "";
  const void* context = currentGlContext();
  // Without a context to use as key the program stays private: context_ remains null, which tells
  // release() to delete it directly.
  if (context == nullptr) return compileAndLink(vertexSource, fragmentSource);

  std::lock_guard<std::mutex> lock(sharedProgramsMutex());
  for (SharedProgram& p : sharedPrograms()) {
    if (p.context == context && p.vertexSource == vertexSource && p.fragmentSource == fragmentSource) {
      ++p.owners;
      id = p.id;
      uniformCache_ = p.uniforms;
      context_ = context;
      return true;
    }
  }
  // Runs with the mutex held, so builds on other threads wait for this compile and link to finish.
  if (!compileAndLink(vertexSource, fragmentSource)) return false;
  sharedPrograms().push_back({context, vertexSource, fragmentSource, id, 1, uniformCache_});
  context_ = context;
  return true;
}

// Compiles both stages even if the first fails, so one attempt logs the errors of both. Sets id
// and fills the uniform cache only when the link succeeds; registering the program for sharing is
// left to build().
bool GlProgram::compileAndLink(const char* vertexSource, const char* fragmentSource) {
  bool ok = true;
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, label.c_str(), ok);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, label.c_str(), ok);
  bool result = false;
  if (ok) {
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    GLint linked = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
      // Once detached, the shaders are freed by the glDeleteShader calls at the end instead of
      // living as long as the program.
      glDetachShader(prog, vs);
      glDetachShader(prog, fs);
      id = prog;
      result = true;
      readUniformLocations();
      // Declared but compiled away: known, at no location, so setting it stays silent.
      std::vector<std::string> declared;
      addDeclaredUniforms(vertexSource, declared);
      addDeclaredUniforms(fragmentSource, declared);
      // emplace leaves existing entries alone, so active uniforms keep the location read from GL
      // and only the remaining names get -1. This has to follow readUniformLocations(), which
      // starts by clearing the cache.
      for (const std::string& name : declared) uniformCache_.emplace(name, -1);
    } else {
      char log[4096];
      log[0] = '\0';
      glGetProgramInfoLog(prog, sizeof(log), nullptr, log);
      logMessage("Zorvi program '%s' link failed: %s", label.c_str(), log);
      glDeleteProgram(prog);
    }
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  return result;
}

// Moves the ownership without touching the owner count: this object's old program is released
// first, then the other's id and context are taken. The source is left with id 0, so releasing it
// later makes no GL call.
GlProgram& GlProgram::operator=(GlProgram&& other) noexcept {
  if (this != &other) {
    release();
    id = std::exchange(other.id, 0u);
    label = std::move(other.label);
    uniformCache_ = std::move(other.uniformCache_);
    other.uniformCache_.clear();
    reported_ = std::move(other.reported_);
    other.reported_.clear();
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

// Every active uniform by its name (an array also by its name without "[0]"), so that
// frames never ask GL for a location.
void GlProgram::readUniformLocations() {
  uniformCache_.clear();
  GLint count = 0, longest = 0;
  glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  // The reported longest length includes the terminating zero. At least one character is
  // allocated, so that &name[0] is a valid buffer even for a program with no uniforms.
  std::string name(static_cast<size_t>(std::max(longest, 1)), '\0');
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(id, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type, &name[0]);
    const std::string n = name.substr(0, static_cast<size_t>(length));
    const GLint loc = glGetUniformLocation(id, n.c_str());
    if (loc < 0) continue;  // in a uniform block
    uniformCache_.emplace(n, loc);
    // GL reports an array as "uPts[0]". Storing "uPts" as well lets callers use either spelling
    // for the same location.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) uniformCache_.emplace(n.substr(0, n.size() - 3), loc);
  }
}

// Gives up this object's share. A shared program is deleted only when its last owner leaves, a
// private one at once. glDeleteProgram acts on the current context, so the context the program was
// built in must be current. Calling it again does nothing, since id is then 0.
void GlProgram::release() {
  if (id != 0 && context_ != nullptr) {
    std::lock_guard<std::mutex> lock(sharedProgramsMutex());
    std::vector<SharedProgram>& programs = sharedPrograms();
    for (size_t i = 0; i < programs.size(); ++i) {
      if (programs[i].context != context_ || programs[i].id != id) continue;
      if (--programs[i].owners == 0) {
        glDeleteProgram(id);
        programs.erase(programs.begin() + static_cast<std::ptrdiff_t>(i));
      }
      break;
    }
  } else if (id != 0) {
    glDeleteProgram(id);
  }
  id = 0;
  context_ = nullptr;
  uniformCache_.clear();
  reported_.clear();
}

// Gives -1 for no program, a null name, a compiled-away uniform or an undeclared one; only the
// last is logged. The setters below skip the GL call for a negative location.
GLint GlProgram::uniform(const char* name) const {
  if (id == 0 || name == nullptr) return -1;
  auto it = uniformCache_.find(name);
  if (it != uniformCache_.end()) return it->second;
  reportUndeclared(name);
  return -1;
}

// Not even declared (compiled-away uniforms are in the cache at -1): a misspelling
// that would silently set nothing.
void GlProgram::reportUndeclared(const char* name) const {
  // One message per name, since frames ask for the same uniforms again and again. The list is
  // emptied by release(), so a rebuilt program reports afresh.
  if (std::find(reported_.begin(), reported_.end(), name) != reported_.end()) return;
  reported_.emplace_back(name);
  logMessage("Zorvi uniform '%s' is not declared in program '%s'", name, label.c_str());
}

// Like the other setters, this writes to whichever program is in use, because glUniform* takes no
// program argument. Call glUseProgram with this program's id first, or the location is applied to
// another program.
void GlProgram::setInt(const char* name, int v) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform1i(loc, v);
}

void GlProgram::setIvec2(const char* name, int x, int y) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform2i(loc, x, y);
}

void GlProgram::setIvec2Array(const char* name, int count, const int32_t* xy) const {
  const GLint loc = uniform(name);
  if (loc >= 0 && count > 0) glUniform2iv(loc, count, xy);
}

void GlProgram::setFloat(const char* name, float v) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform1f(loc, v);
}

void GlProgram::setVec2(const char* name, float x, float y) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform2f(loc, x, y);
}

void GlProgram::setVec3(const char* name, const float v[3]) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform3f(loc, v[0], v[1], v[2]);
}

void GlProgram::setVec4(const char* name, const float v[4]) const {
  const GLint loc = uniform(name);
  if (loc >= 0) glUniform4f(loc, v[0], v[1], v[2], v[3]);
}

// ---- textures and targets -----------------------------------------------------------
namespace {

// Picks a client format and type that GL accepts with the internal format. No pixels are passed at
// allocation, but GL still rejects an invalid pair: the integer format needs GL_RGBA_INTEGER.
// Formats not listed are treated as four normalised bytes, so a new integer or float format needs
// its own case.
void transferFor(GLenum internalFormat, GLenum& format, GLenum& type) {
  switch (internalFormat) {
    case GL_R8: format = GL_RED; type = GL_UNSIGNED_BYTE; return;
    case GL_RG8: format = GL_RG; type = GL_UNSIGNED_BYTE; return;
    case GL_R16F:
    case GL_R32F: format = GL_RED; type = GL_FLOAT; return;
    case GL_RG16F:
    case GL_RG32F: format = GL_RG; type = GL_FLOAT; return;
    case GL_RGBA16F:
    case GL_RGBA32F: format = GL_RGBA; type = GL_FLOAT; return;
    case GL_RGBA8UI: format = GL_RGBA_INTEGER; type = GL_UNSIGNED_BYTE; return;
    default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; return;
  }
}

}  // namespace

// Returns true when storage was allocated, which leaves the contents undefined, and false when the
// existing texture already fits. Filter and wrap are applied only on allocation; a call that
// changes nothing but those has no effect. Sizes below 1 become 1.
bool GlTexture::ensure(int w, int h, GLenum format, GLenum minFilter, GLenum wrap) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (id != 0 && width == w && height == h && internalFormat == format) return false;
  if (id == 0) glGenTextures(1, &id);
  width = w;
  height = h;
  internalFormat = format;
  GLenum transferFormat, transferType;
  transferFor(format, transferFormat, transferType);
  glBindTexture(GL_TEXTURE_2D, id);
  // Allocates level 0 only. With a mipmapped minification filter the caller has to generate the
  // other levels before sampling, or the texture is incomplete.
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, transferFormat, transferType, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  // Magnification has no mipmapped modes, so trilinear filtering falls back to GL_LINEAR here. Any
  // other filter is used for both directions and so must be GL_NEAREST or GL_LINEAR.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                  static_cast<GLint>(minFilter == GL_LINEAR_MIPMAP_LINEAR ? GL_LINEAR : minFilter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// The source's internalFormat may stay as it was: with id 0, its next ensure() allocates whatever
// the format says.
GlTexture& GlTexture::operator=(GlTexture&& other) noexcept {
  if (this != &other) {
    release();
    id = std::exchange(other.id, 0u);
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    internalFormat = other.internalFormat;
  }
  return *this;
}

void GlTexture::release() {
  if (id != 0) glDeleteTextures(1, &id);
  id = 0;
  width = 0;
  height = 0;
}

// Returns whether the target is usable, unlike GlTexture::ensure, which returns whether it
// allocated. After an allocation the target is cleared to zero and left bound with the viewport
// unchanged; when nothing changed, no framebuffer is bound. Callers should therefore call bind()
// before drawing.
bool RenderTarget::ensure(int w, int h, GLenum format, GLenum minFilter, GLenum wrap) {
  bool reallocated = color.ensure(w, h, format, minFilter, wrap);
  if (fbo != 0 && !reallocated) return true;
  if (fbo == 0) glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Repeated after every reallocation so that completeness is checked against the new size and
  // format, even though the texture keeps its name.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.id, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // glClear leaves an integer buffer undefined: those take their own clear.
    if (format == GL_RGBA8UI) {
      const GLuint zero[4] = {0, 0, 0, 0};
      glClearBufferuiv(GL_COLOR, 0, zero);
    } else {
      // glClear obeys the scissor test and the colour mask, so a full clear relies on
      // setDrawState() having reset both.
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    return true;
  }
  logMessage("Zorvi fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, color.width, color.height, color.internalFormat);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Drops the texture too, so the next ensure() starts from nothing and tries again instead of
  // taking the failed target for a finished one.
  release();
  return false;
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, color.width, color.height);
}

RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
  if (this != &other) {
    release();
    fbo = std::exchange(other.fbo, 0u);
    color = std::move(other.color);
  }
  return *this;
}

void RenderTarget::release() {
  if (fbo != 0) glDeleteFramebuffers(1, &fbo);
  fbo = 0;
  color.release();
}

// ---- stream buffers -----------------------------------------------------------------

void StreamBuffer::create(const std::vector<int>& attributeSizes, bool perInstance) {
  // Attribute i gets location i and attributeSizes[i] floats, packed without gaps; each size must
  // be 1 to 4. Example: sizes {2, 4, 1} give a stride of 7 floats (28 bytes) and byte offsets 0, 8
  // and 24.
  release();
  layout = attributeSizes;
  strideFloats = 0;
  for (int n : layout) strideFloats += n;
  instanced = perInstance;
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  capacityBytes = 4096;
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacityBytes), nullptr, GL_STREAM_DRAW);
  int offset = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    GLuint index = static_cast<GLuint>(i);
    glEnableVertexAttribArray(index);
    // Records the buffer's name in the vertex array. upload() reallocates storage under that same
    // name, so the layout set here stays valid as the buffer grows.
    glVertexAttribPointer(index, layout[i], GL_FLOAT, GL_FALSE, strideFloats * 4,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset) * 4));
    // Divisor 1 advances the attribute once per instance instead of once per vertex.
    if (instanced) glVertexAttribDivisor(index, 1);
    offset += layout[i];
  }
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The count is in floats, not vertices or bytes. Replaces the whole contents from the start;
// before create() it does nothing.
void StreamBuffer::upload(const float* data, size_t count) {
  if (vbo == 0) return;
  size_t bytes = count * 4;
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  if (capacityBytes < bytes) {
    // Grows by half, or straight to the needed size if that is larger, so slowly rising sizes
    // don't reallocate every time. From 4096 bytes, a need of 5000 gives 6144 and a need of 10000
    // gives 10000. The capacity does not shrink until release().
    capacityBytes = std::max(capacityBytes + capacityBytes / 2, bytes);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacityBytes), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  } else {
    // Orphan: the driver hands us fresh storage instead of waiting for the GPU.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacityBytes), nullptr, GL_STREAM_DRAW);
    if (bytes > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

StreamBuffer& StreamBuffer::operator=(StreamBuffer&& other) noexcept {
  if (this != &other) {
    release();
    vao = std::exchange(other.vao, 0u);
    vbo = std::exchange(other.vbo, 0u);
    capacityBytes = std::exchange(other.capacityBytes, size_t{0});
    strideFloats = other.strideFloats;
    layout = std::move(other.layout);
    instanced = other.instanced;
  }
  return *this;
}

void StreamBuffer::release() {
  if (vbo != 0) glDeleteBuffers(1, &vbo);
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  vbo = 0;
  vao = 0;
  capacityBytes = 0;
}

// ---- state helpers ------------------------------------------------------------------

void bindTextureUniform(GlProgram& program, const char* samplerName, int unit, GLuint texture) {
  // The program must already be in use, since setInt() writes to the current one. Unit 0 is made
  // active again because GlTexture::ensure() binds on whatever unit is active, and unit 0 is the
  // one whose 2D binding SavedGlState keeps.
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  program.setInt(samplerName, unit);
  glActiveTexture(GL_TEXTURE0);
}

void unbindTextureUnit(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

namespace {
// The source factor is GL_ONE in both modes, so colours must already be multiplied by their alpha.
// Switching off also resets the function to plain overwrite, the same values setDrawState()
// leaves.
void setBlend(bool on, GLenum dstFactor) {
  if (on) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, dstFactor);
  } else {
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
  }
}
}  // namespace

void setPremultipliedBlend(bool on) { setBlend(on, GL_ONE_MINUS_SRC_ALPHA); }
void setAdditiveBlend(bool on) { setBlend(on, GL_ONE); }

// Returns true when no error was pending. The remaining error flags are drained after the first is
// logged, so they are not blamed on a later label.
bool checkGlError(const char* label) {
  GLenum err = glGetError();
  if (err == GL_NO_ERROR) return true;
  logMessage("Zorvi GL error 0x%x at %s", err, label ? label : "");
  // Bounded: a lost context can report errors forever.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return false;
}

// ---- host state ---------------------------------------------------------------------
namespace {

// Switches that must be off while we draw, clear, upload or read back. GL_BLEND is
// last: the passes that blend switch it on and off themselves.
constexpr GLenum kSwitchesOff[] = {
    GL_CULL_FACE,       GL_SCISSOR_TEST,         GL_DEPTH_TEST,           GL_STENCIL_TEST,
    GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD,  GL_PRIMITIVE_RESTART,    GL_SAMPLE_COVERAGE,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE, GL_SAMPLE_MASK,  GL_COLOR_LOGIC_OP,
    GL_POLYGON_SMOOTH,  GL_BLEND};
// save() and restore() walk the array in the same order, so element i owns bit i of the saved
// 32-bit mask.
static_assert(sizeof(kSwitchesOff) / sizeof(kSwitchesOff[0]) <= 32, "one bit per switch");

// Pack fields first, then unpack, with their GL defaults. A row length or skip left by
// the host would make an upload read outside our pixels, a readback write outside the
// ring buffer's rows.
constexpr GLenum kPixelStoreNames[8] = {GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_PIXELS,
                                        GL_PACK_SKIP_ROWS,   GL_UNPACK_ALIGNMENT,  GL_UNPACK_ROW_LENGTH,
                                        GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS};
// Index for index the defaults of kPixelStoreNames; reorder both together.
constexpr GLint kPixelStoreDefaults[8] = {4, 0, 0, 0, 4, 0, 0, 0};

// Each clip distance takes one bit of a 32-bit mask, and shifting 1u by 32 or more is undefined.
constexpr int kMaxClipBits = 32;

}  // namespace

// Starts from 0, so a failed query means that no clip distances are handled.
int clipDistanceCount() {
  GLint n = 0;
  glGetIntegerv(GL_MAX_CLIP_DISTANCES, &n);
  return std::min(std::max(static_cast<int>(n), 0), kMaxClipBits);
}

// Puts GL into the known state our passes draw in. It overwrites the host's settings, so
// SavedGlState::save() has to run first, and with the same clip count: a distance disabled here
// but not recorded there would stay off.
void setDrawState(int clipDistances) {
  for (GLenum s : kSwitchesOff) glDisable(s);
  for (int i = 0; i < clipDistances; ++i) glDisable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
  glBlendFunc(GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // A sampler object overrides the filtering and wrapping of whatever texture we bind.
  for (int unit = 0; unit < kTextureUnitsUsed; ++unit) glBindSampler(static_cast<GLuint>(unit), 0);
  glActiveTexture(GL_TEXTURE0);
  // A bound unpack buffer turns our client pointers into offsets into the host's buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // Alignment 4 means client rows are padded to 4 bytes: a 5-texel GL_R8 row takes up 8 bytes in
  // memory. Uploads and readbacks have to lay out their rows accordingly.
  for (int i = 0; i < 8; ++i) glPixelStorei(kPixelStoreNames[i], kPixelStoreDefaults[i]);
}

// Records what restore() puts back and leaves the GL state as found. Of the 2D texture bindings it
// covers unit 0 only.
void SavedGlState::save(int clipDistances) {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  // Must be read before the loop, which changes the active unit to reach each sampler binding.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  for (int unit = kTextureUnitsUsed - 1; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glGetIntegerv(GL_SAMPLER_BINDING, &samplers[unit]);
  }
  // Unit 0 is active now: the one whose 2D binding our uploads replace.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2d);
  glActiveTexture(static_cast<GLenum>(activeTexture));
  glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEquationRgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEquationAlpha);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  // A compatibility context writes two values here, front and back.
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  for (int i = 0; i < 8; ++i) glGetIntegerv(kPixelStoreNames[i], &pixelStore[i]);
  enabled = 0;
  uint32_t bit = 1;
  for (GLenum s : kSwitchesOff) {
    if (glIsEnabled(s)) enabled |= bit;
    bit <<= 1;
  }
  // Kept so that restore() visits exactly the distances recorded here.
  clipCount = std::min(std::max(clipDistances, 0), kMaxClipBits);
  clipEnabled = 0;
  for (int i = 0; i < clipCount; ++i)
    if (glIsEnabled(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i))) clipEnabled |= 1u << i;
}

// Puts back what the last save() recorded and must not run before one. The recorded objects have
// to exist still, since they are bound again by name.
void SavedGlState::restore() const {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glUseProgram(static_cast<GLuint>(program));
  // The index buffer binding is part of the vertex array object, so it returns with it; the array
  // buffer binding is not and needs its own call.
  glBindVertexArray(static_cast<GLuint>(vertexArray));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  for (int i = 0; i < 8; ++i) glPixelStorei(kPixelStoreNames[i], pixelStore[i]);
  uint32_t bit = 1;
  for (GLenum s : kSwitchesOff) {
    if (enabled & bit) glEnable(s);
    else glDisable(s);
    bit <<= 1;
  }
  for (int i = 0; i < clipCount; ++i) {
    const GLenum c = GL_CLIP_DISTANCE0 + static_cast<GLenum>(i);
    if (clipEnabled & (1u << i)) glEnable(c);
    else glDisable(c);
  }
  glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb), static_cast<GLenum>(blendDstRgb),
                      static_cast<GLenum>(blendSrcAlpha), static_cast<GLenum>(blendDstAlpha));
  glBlendEquationSeparate(static_cast<GLenum>(blendEquationRgb), static_cast<GLenum>(blendEquationAlpha));
  glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
  // Core profile sets both faces together; the two modes can only differ in a
  // compatibility context.
  glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode[0]));
  for (int unit = 0; unit < kTextureUnitsUsed; ++unit) glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(samplers[unit]));
  // Unit 0's texture goes back first and the active unit last, because binding on unit 0 requires
  // making it active.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2d));
  glActiveTexture(static_cast<GLenum>(activeTexture));
}

// Sets fixed default bindings instead of saved ones and needs no earlier save(). Only the
// framebuffer, bound for both drawing and reading, and the viewport come from the caller.
// Samplers, pixel storage and switches other than blending are left alone.
void restoreHostState(GLuint framebuffer, const int viewport[4]) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int unit = 7; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The loop ends on unit 0, which stays active.
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
}

void bindFramebuffer(const FramebufferBinding& binding) {
  glBindFramebuffer(GL_FRAMEBUFFER, binding.fbo);
  if (binding.viewport[2] > 0) glViewport(binding.viewport[0], binding.viewport[1], binding.viewport[2], binding.viewport[3]);
}

// Creates the vertex array on first use only. Core profile refuses to draw without one bound, even
// when the shader makes its vertices from gl_VertexID. Vertex arrays are not shared between
// contexts, so release it in the context that made it.
void ensureVao(GLuint& vao) {
  if (vao == 0) glGenVertexArrays(1, &vao);
}

// Zeroing the name makes a second call harmless and lets ensureVao() create a new one.
void releaseVao(GLuint& vao) {
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  vao = 0;
}

// ---- shared shader sources ----------------------------------------------------------

const char* const kFullscreenVS = R"(#version 410 core
uniform vec2 uRes;
out vec2 vUV;
out vec2 vPix;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  vUV = p * 0.5 + 0.5;
  vPix = vec2(vUV.x, 1.0 - vUV.y) * uRes;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Has no #version line, so it must be placed after one. fbm runs at most 6 octaves whatever oct
// says; their weights 0.5, 0.25, ... add up to 0.984375, so the result stays below 1. Each octave
// rotates the point and doubles its scale, as sqrt(1.6² + 1.2²) = 2. hsv2rgb takes hue in turns:
// (0, 1, 1) gives k = (3, 1, 1) and so red. In sdSeg the 1e-6 avoids dividing by zero when a
// equals b, leaving the distance to that point.
const char* const kGlslPrelude = R"(
float hash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float hash12(vec2 p) {
  vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}
vec2 hash22(vec2 p) {
  vec3 q = fract(vec3(p.x, p.y, p.x) * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yzx + 33.33);
  return fract((q.xx + q.yz) * q.zy);
}
vec3 hash32(vec2 p) {
  vec3 q = fract(vec3(p.x, p.y, p.x) * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yxz + 33.33);
  return fract((q.xxy + q.yzz) * q.zyx);
}
float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash12(i);
  float b = hash12(i + vec2(1.0, 0.0));
  float c = hash12(i + vec2(0.0, 1.0));
  float d = hash12(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fbm(vec2 p, int oct) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 6; ++i) {
    if (i >= oct) break;
    s += a * vnoise(p);
    p = vec2(1.6 * p.x - 1.2 * p.y, 1.2 * p.x + 1.6 * p.y) + 7.13;
    a *= 0.5;
  }
  return s;
}
vec3 hsv2rgb(vec3 c) {
  vec3 k = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(k - 1.0, 0.0, 1.0), c.y);
}
float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float sdSeg(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a;
  vec2 ba = b - a;
  float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1e-6), 0.0, 1.0);
  return length(pa - ba * h);
}
)";

}  // namespace fx
