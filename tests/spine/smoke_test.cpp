// The shared test context is an OpenGL 4.1 core profile (or newer) context.
#include <gtest/gtest.h>

#include "support/gl_test.h"

using testsupport::GlTest;

TEST_F(GlTest, ContextIsCoreProfileAtLeast41) {
  GLint major = 0, minor = 0, mask = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_GE(major * 10 + minor, 41);
  EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
}
