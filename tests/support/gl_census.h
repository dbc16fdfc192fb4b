// Counts the live GL objects of the current context by probing names with glIs*, so a
// test can tell whether something leaks GL objects over many frames or instances.
#pragma once

#include <GL/glew.h>

#include <iosfwd>

namespace testsupport {

struct GlCensus {
  int textures = 0, buffers = 0, framebuffers = 0, vertexArrays = 0, programs = 0, shaders = 0;
  bool operator==(const GlCensus& o) const {
    return textures == o.textures && buffers == o.buffers && framebuffers == o.framebuffers &&
           vertexArrays == o.vertexArrays && programs == o.programs && shaders == o.shaders;
  }
  bool operator!=(const GlCensus& o) const { return !(*this == o); }
};

// "textures 3, buffers 7, ...": what a failed comparison prints.
void PrintTo(const GlCensus& c, std::ostream* out);

// Probes names 1..maxName of every kind.
GlCensus takeGlCensus(GLuint maxName = 4096);

}  // namespace testsupport
