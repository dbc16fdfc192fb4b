// Test support for end-to-end tests: the built plugin loaded the way a host loads it,
// driven through plugMain, with an output framebuffer and the log captured.
#pragma once

#include <memory>

#include "hostkit/host.h"
#include "support/gl_test.h"

namespace testsupport {

class PluginTest : public GlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An instance of the given size with its output target; fails the test on error.
  FFInstanceID instantiate(uint32_t w, uint32_t h);
  // Starts collecting the driver's KHR_debug messages when the context is a debug one.
  void listenToTheDriver();

  hostkit::PluginLibrary library;
  std::unique_ptr<hostkit::Host> host;
  hostkit::OutputTarget output;
  std::vector<FFInstanceID> instances;
  // A debug context: every KHR_debug message raised during a plugMain call fails the
  // test at TearDown, printed with its source and type.
  bool debugOutput = false;
};

// A length for long-running tests: the variable if set, else the default times
// GLYPHBOX_ROBUST_SCALE (1 when unset).
int robustLength(const char* variable, int defaultLength);

// Fills w x h RGBA pixels (row 0 at the top) from a function of (x, y).
template <typename F>
std::vector<uint8_t> makePicture(int w, int h, F&& pixel) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixel(x, y, &px[(static_cast<size_t>(y) * w + x) * 4]);
  return px;
}

}  // namespace testsupport

namespace testsupport {

// The plugin linked into the test program and driven through its plugMain like the
// shared library, but with a clock the test sets: frames step by exactly 1/fps, so
// renders are reproducible.
class InProcessPluginTest : public PluginTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void setClock(double seconds);
  static void advanceClock(double seconds);
};

}  // namespace testsupport
