// The GL object census (see gl_census.h): glIs* over every name up to a bound.
#include "support/gl_census.h"

#include <ostream>

namespace testsupport {

GlCensus takeGlCensus(GLuint maxName) {
  GlCensus c;
  for (GLuint n = 1; n <= maxName; ++n) {
    // A generated name counts only once it has been bound, because glIsTexture is false until
    // then.
    c.textures += glIsTexture(n) ? 1 : 0;
    c.buffers += glIsBuffer(n) ? 1 : 0;
    c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
    c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
    c.programs += glIsProgram(n) ? 1 : 0;
    c.shaders += glIsShader(n) ? 1 : 0;
  }
  return c;
}

void PrintTo(const GlCensus& c, std::ostream* out) {
  *out << "textures " << c.textures << ", buffers " << c.buffers << ", framebuffers " << c.framebuffers
       << ", vertex arrays " << c.vertexArrays << ", programs " << c.programs << ", shaders " << c.shaders;
}

}  // namespace testsupport
