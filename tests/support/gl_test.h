// Test support: a GL context shared by all tests of a program (EGL surfaceless on
// llvmpipe), and a log catcher for fx::logMessage.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Skips nothing: a missing context is a test failure, not a skip.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// The same with offline rendering on for the test (fx/render_mode.h): each frame's
// detector stages have run when VisionAnalyzer::analyze returns.
class OfflineGlTest : public GlTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Installs a capturing log callback for the lifetime of the object.
class LogCatcher {
 public:
  LogCatcher();
  ~LogCatcher();
  const std::vector<std::string>& lines() const;
  void clear();
  bool contains(const std::string& fragment) const;
};

// Reads back a region of the bound read framebuffer as RGBA8, row 0 at the bottom (GL order).
std::vector<uint8_t> readPixelsRGBA(int x, int y, int w, int h);

}  // namespace testsupport
