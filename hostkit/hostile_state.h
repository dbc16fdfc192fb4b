// hostkit: the GL state a hostile host leaves behind. Each entry is one piece of state
// set to something other than GL's default before a call into the plugin (culling, a
// scissor box, a bound unpack buffer, a sampler object, its own program, ...), with
// the way back and a probe that reads the state. Host applies one entry before every
// instantiate, frame and de-instantiate; tests walk the whole table.
// GL thread only, context current.
#pragma once

#include <GL/glew.h>

#include <vector>

namespace hostkit {

// The host's own GL objects that entries bind: created on first use, deleted by release.
// A program of the host's own (a magenta point), to leave in use.
GLuint hostProgram();

struct HostileObjects {
  GLuint program = 0;
  GLuint vertexArray = 0;
  GLuint buffer = 0;            // 256 bytes of 0xA5, bound for pixel transfers
  GLuint textures[2] = {0, 0};  // 4x4 RGBA8, for units 0 and 5
  GLuint sampler = 0;           // nearest filtering, repeat, LOD bias 3
  GLuint framebuffer = 0;       // complete, one 4x4 colour texture
  GLuint framebufferTexture = 0;

  void ensure();
  void release();
};

struct HostileState {
  const char* name;
  // Sets the state. width x height is the size of the host's output (a scissor box
  // over its left half, a viewport inside it).
  void (*leave)(HostileObjects& objects, int width, int height);
  // Back to what a careful host leaves: GL's default (the host framebuffer for the
  // framebuffer entries, the whole output for the viewport).
  void (*undo)(HostileObjects& objects, int width, int height);
  // The state read back, as integers.
  std::vector<GLint> (*probe)();
  // The state only shows in an sRGB output framebuffer.
  bool needsSrgbTarget;
};

const std::vector<HostileState>& hostileStates();

}  // namespace hostkit
