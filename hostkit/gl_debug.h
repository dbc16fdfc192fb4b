// hostkit: the driver's own voice. In a debug context (GLYPHBOX_GL_DEBUG=1, see
// gl_context.h) the driver reports errors, undefined behaviour, portability and
// performance problems through KHR_debug. The collector takes every message
// synchronously, inside the GL call that caused it, and notes whether the host was
// inside a plugMain call then: those messages are the plugin's. GL thread only.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace hostkit {

struct DebugMessage {
  GLenum source = 0, type = 0, severity = 0;
  GLuint id = 0;
  std::string text;
  bool duringPlugin = false;  // raised inside a plugMain call
};

namespace gldebug {
// True when the current context is a debug context.
bool debugContext();
// Installs the collector (synchronous output on); false without a debug context.
bool start();
void stop();
const std::vector<DebugMessage>& messages();
void clear();
// The plugin's messages only.
std::vector<DebugMessage> pluginMessages();
// "source / type / severity / id: text", names as KHR_debug spells them.
std::string describe(const DebugMessage& m);

// Host marks its plugMain calls (nesting allowed).
void enterPlugin();
void leavePlugin();
}  // namespace gldebug

}  // namespace hostkit
