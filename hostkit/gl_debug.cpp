// hostkit: the KHR_debug collector (see gl_debug.h).
#include "hostkit/gl_debug.h"

namespace hostkit {
namespace gldebug {
namespace {

std::vector<DebugMessage>& store() {
  static auto* messages = new std::vector<DebugMessage>();  // outlives plugin statics
  return *messages;
}
// A depth, not a flag: after a nested plugMain call returns, messages still count as the plugin's
// until the outermost one ends.
int gPluginDepth = 0;

// The driver calls this from inside a GL call. It only records, and makes no GL call of its own.
void GLAPIENTRY collect(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* text,
                        const void*) {
  DebugMessage m;
  m.source = source;
  m.type = type;
  m.id = id;
  m.severity = severity;
  // A negative length is taken to mean zero-terminated text, which is then measured; a null text
  // leaves the message empty.
  if (text) m.text.assign(text, length >= 0 ? static_cast<size_t>(length) : std::string(text).size());
  m.duringPlugin = gPluginDepth > 0;
  store().push_back(std::move(m));
}

const char* sourceName(GLenum s) {
  switch (s) {
    case GL_DEBUG_SOURCE_API: return "API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "WINDOW_SYSTEM";
    case GL_DEBUG_SOURCE_SHADER_COMPILER: return "SHADER_COMPILER";
    case GL_DEBUG_SOURCE_THIRD_PARTY: return "THIRD_PARTY";
    case GL_DEBUG_SOURCE_APPLICATION: return "APPLICATION";
    default: return "OTHER";
  }
}

const char* typeName(GLenum t) {
  switch (t) {
    case GL_DEBUG_TYPE_ERROR: return "ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "DEPRECATED_BEHAVIOR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "UNDEFINED_BEHAVIOR";
    case GL_DEBUG_TYPE_PORTABILITY: return "PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE: return "PERFORMANCE";
    case GL_DEBUG_TYPE_MARKER: return "MARKER";
    case GL_DEBUG_TYPE_PUSH_GROUP: return "PUSH_GROUP";
    case GL_DEBUG_TYPE_POP_GROUP: return "POP_GROUP";
    default: return "OTHER";
  }
}

const char* severityName(GLenum s) {
  switch (s) {
    case GL_DEBUG_SEVERITY_HIGH: return "HIGH";
    case GL_DEBUG_SEVERITY_MEDIUM: return "MEDIUM";
    case GL_DEBUG_SEVERITY_LOW: return "LOW";
    // GL_DEBUG_SEVERITY_NOTIFICATION lands here together with any unknown value.
    default: return "NOTIFICATION";
  }
}

}  // namespace

bool debugContext() {
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  // GLEW leaves the function pointer null when the driver lacks the call, so the flag alone is not
  // enough.
  return (flags & GL_CONTEXT_FLAG_DEBUG_BIT) != 0 && glDebugMessageCallback != nullptr;
}

bool start() {
  if (!debugContext()) return false;
  glEnable(GL_DEBUG_OUTPUT);
  // Without synchronous output the driver may report late or from another thread; the plugin depth
  // would then no longer match the call at fault, and the unlocked store could be written
  // concurrently.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(collect, nullptr);
  // Low-severity messages are off by default in KHR_debug; this switches on every source, type and
  // severity.
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  return true;
}

// Collected messages stay readable until clear().
void stop() {
  if (glDebugMessageCallback) glDebugMessageCallback(nullptr, nullptr);
}

// This is the live store, not a copy: the next message may reallocate it and invalidate iterators
// or references into it.
const std::vector<DebugMessage>& messages() { return store(); }
void clear() { store().clear(); }

std::vector<DebugMessage> pluginMessages() {
  std::vector<DebugMessage> out;
  for (const DebugMessage& m : store())
    if (m.duringPlugin) out.push_back(m);
  return out;
}

std::string describe(const DebugMessage& m) {
  return std::string(sourceName(m.source)) + " / " + typeName(m.type) + " / " + severityName(m.severity) + " / " +
         std::to_string(m.id) + ": " + m.text;
}

// Each enterPlugin() needs its leavePlugin(), or later host messages would be counted as the
// plugin's.
void enterPlugin() { ++gPluginDepth; }
void leavePlugin() { --gPluginDepth; }

}  // namespace gldebug
}  // namespace hostkit
