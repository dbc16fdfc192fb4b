// The end-to-end fixtures (see plugin_fixture.h): the built library or the in-process
// plugin behind a hostkit::Host, the test clock, and what the driver or the uniform
// setter complained of during the test, as failures.
#include "support/plugin_fixture.h"

#include "hostkit/gl_debug.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

void PluginTest::SetUp() {
  GlTest::SetUp();
  // A fatal failure in the base only leaves that function, so it must be checked here before going
  // on.
  if (HasFatalFailure()) return;
  listenToTheDriver();
  std::string error;
  ASSERT_TRUE(library.open(GLYPHBOX_PLUGIN_PATH, &error)) << error;
  host = std::make_unique<hostkit::Host>(library);
  hostkit::clearLog();
  host->installLogCallback();
}

void PluginTest::TearDown() {
  // host is still null when SetUp stopped early; otherwise the instances go before the plugin is
  // deinitialised.
  if (host) {
    for (FFInstanceID i : instances) host->deinstantiate(i);
    host->deinitialise();
  }
  instances.clear();
  output.release();
  // A uniform name no shader declares sets nothing, silently but for this line.
  for (const std::string& line : hostkit::loggedLines())
    if (line.rfind("Zorvi uniform", 0) == 0) ADD_FAILURE() << line;
  if (library.setLogCallback) library.setLogCallback(nullptr);
  library.close();
  if (debugOutput) {
    // Whatever the driver said during a plugMain call is the plugin's doing.
    for (const hostkit::DebugMessage& m : hostkit::gldebug::pluginMessages())
      ADD_FAILURE() << "the driver said, during a plugMain call: " << hostkit::gldebug::describe(m);
    hostkit::gldebug::stop();
    hostkit::gldebug::clear();
  }
}

int robustLength(const char* variable, int defaultLength) {
  if (const char* v = std::getenv(variable)) return std::max(1, std::atoi(v));
  const char* scale = std::getenv("GLYPHBOX_ROBUST_SCALE");
  const double s = scale ? std::atof(scale) : 1.0;
  // A scale that is zero, negative or not a number counts as 1. A default of 300 gives 150 at
  // scale 0.5, and at 0.001 it is cut to 0 and raised to 1.
  return std::max(1, static_cast<int>(defaultLength * (s > 0.0 ? s : 1.0)));
}

void PluginTest::listenToTheDriver() {
  // In a debug context (GLYPHBOX_GL_DEBUG=1) the driver's messages are collected.
  debugOutput = hostkit::gldebug::start();
  hostkit::gldebug::clear();
}

FFInstanceID PluginTest::instantiate(uint32_t w, uint32_t h) {
  EXPECT_TRUE(output.ensure(static_cast<int>(w), static_cast<int>(h)));
  FFInstanceID id = host->instantiate(w, h);
  // ASSERT_* needs a void function, so a failure is only recorded here and the caller can receive
  // a null id.
  EXPECT_NE(id, nullptr);
  if (id) instances.push_back(id);
  return id;
}

}  // namespace testsupport

#include "host/plugin_entry.h"
#include "tools/common/frame_clock.h"

namespace testsupport {
namespace {
// What every in-process instance reads as the time; the tests set it by hand.
toolkit::FrameClock& testClock() {
  static toolkit::FrameClock clock(30.0);
  return clock;
}
}  // namespace

void InProcessPluginTest::SetUp() {
  GlTest::SetUp();
  if (HasFatalFailure()) return;
  listenToTheDriver();
  library.useInProcess(host::inProcessPlugMain(), host::inProcessSetLogCallback());
  host = std::make_unique<hostkit::Host>(library);
  hostkit::clearLog();
  host->installLogCallback();
  testClock().set(0.0);
  testClock().attach();
}

void InProcessPluginTest::TearDown() {
  PluginTest::TearDown();
  testClock().detach();
}

void InProcessPluginTest::setClock(double seconds) { testClock().set(seconds); }
void InProcessPluginTest::advanceClock(double seconds) { testClock().set(testClock().now() + seconds); }

void setTestClock(double seconds) { testClock().set(seconds); }

}  // namespace testsupport
